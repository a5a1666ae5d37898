#pragma once
// The tests name the session builder's types through PtxTest, beside their own
// sample sessions.
#include "protools/gen/PtxSessionBuilder.h"

namespace PtxTest {
using namespace PtxBuild;
}  // namespace PtxTest
