#pragma once
// Refusals on variants of the parts donor: each case changes the donor's
// description, and the edit must fail with its text and change nothing.
#include <gtest/gtest.h>

#include <functional>

#include "tests/protools/PtxFileSessions.h"

namespace PtxTest {

struct PartsVariantCase {
    const char* name;
    void (*change)(BuildSession&);
    uint32_t clip;  // the clip the edit is asked for
    const char* error;
};

template <size_t N>
void ExpectPartsVariantsRefused(const PartsVariantCase (&cases)[N],
                                const std::function<bool(Ptx::File&, uint32_t)>& edit) {
    for (const PartsVariantCase& c : cases) {
        BuildSession spec = PtxBuild::PartsDonorSpec();
        c.change(spec);
        Ptx::File session = SessionOfSpec(spec);
        const Ptx::File before = session;
        EXPECT_FALSE(edit(session, c.clip)) << c.name;
        EXPECT_EQ(session.error, c.error) << c.name;
        EXPECT_EQ(session.image, before.image) << c.name;
    }
}

}  // namespace PtxTest
