/*
 * Turns a CompoundEntry tree into compound file bytes with libgsf, and such bytes back into a
 * tree. Both directions recurse over storages: WriteWithGsf opens a container on a memory sink and
 * passes it to WriteGsfChildren, while ReadWithGsf empties the caller's root and lets
 * ReadGsfChildren fill it. The root contributes its class id and children, but its name is neither
 * written nor read. A failure at any depth stops the walk and comes back as false, which
 * WriteWithGsf turns into an empty string.
 */
#pragma once
// A second, independent implementation of the container for tests: libgsf
// writes trees the way other programs' files come, and reads ours back.
// Inputs here are trusted test data.
#include "aaf/sdk/AafCompound.h"

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-outfile-msole.h>
#include <gsf/gsf-outfile.h>
#include <gsf/gsf-output-memory.h>
#include <gsf/gsf-utils.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace gsftest {

inline void InitGsf() {
    static std::once_flag once;
    std::call_once(once, [] { gsf_init(); });
}

inline bool WriteGsfChildren(GsfOutfile* storage, const CompoundEntry& entry) {
    for (const CompoundEntry& child : entry.children) {
        GsfOutput* out = gsf_outfile_new_child(storage, child.name.c_str(), child.isStorage);
        if (!out) return false;
        bool ok = true;
        if (child.isStorage) {
            gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(out), child.classId.data());
            ok = WriteGsfChildren(GSF_OUTFILE(out), child);
        } else if (!child.bytes.empty()) {
            ok = gsf_output_write(out, child.bytes.size(), reinterpret_cast<const guint8*>(child.bytes.data()));
        }
        // The close stands before "&& ok" so that it runs even after a failed write. A child has
        // to be closed before its parent is, and before its reference is dropped.
        ok = gsf_output_close(out) && ok;
        g_object_unref(out);
        if (!ok) return false;
    }
    return true;
}

// The tree as libgsf lays it out, with sectorSize-byte sectors.
inline std::string WriteWithGsf(const CompoundEntry& root, uint32_t sectorSize) {
    InitGsf();
    GsfOutput* sink = gsf_output_memory_new();
    GsfOutfile* file = gsf_outfile_msole_new_full(sink, sectorSize, 64);
    gsf_outfile_msole_set_class_id(GSF_OUTFILE_MSOLE(file), root.classId.data());
    // libgsf completes the container when its root is closed, so the sink's bytes are only taken
    // after that.
    const bool ok = WriteGsfChildren(file, root) && gsf_output_close(GSF_OUTPUT(file));
    std::string bytes;
    if (ok)
        bytes.assign(reinterpret_cast<const char*>(gsf_output_memory_get_bytes(GSF_OUTPUT_MEMORY(sink))),
                     static_cast<size_t>(gsf_output_size(sink)));
    g_object_unref(file);
    g_object_unref(sink);
    return bytes;
}

inline bool ReadGsfChildren(GsfInfile* storage, CompoundEntry* into) {
    const int count = gsf_infile_num_children(storage);
    for (int i = 0; i < count; ++i) {
        GsfInput* child = gsf_infile_child_by_index(storage, i);
        if (!child) return false;
        CompoundEntry& entry = into->children.emplace_back();
        entry.name = gsf_input_name(child);
        // libgsf may hand out streams as infiles too, so the type alone does not tell a storage. A
        // stream reports a negative child count, and an empty storage reports 0.
        entry.isStorage = GSF_IS_INFILE(child) && gsf_infile_num_children(GSF_INFILE(child)) >= 0;
        bool ok = true;
        if (entry.isStorage) {
            gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(child), entry.classId.data());
            // The recursion grows entry.children, not into->children, so the entry reference stays
            // valid.
            ok = ReadGsfChildren(GSF_INFILE(child), &entry);
        } else {
            entry.bytes.resize(static_cast<size_t>(gsf_input_size(child)));
            ok = entry.bytes.empty() ||
                 gsf_input_read(child, entry.bytes.size(), reinterpret_cast<guint8*>(entry.bytes.data()));
        }
        g_object_unref(child);
        if (!ok) return false;
    }
    return true;
}

// The tree libgsf reads from bytes; false when it cannot open them.
inline bool ReadWithGsf(const std::string& bytes, CompoundEntry* root) {
    InitGsf();
    *root = CompoundEntry{};
    // FALSE leaves the buffer with the caller: input reads straight from bytes, and is released
    // before this returns.
    GsfInput* input = gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.data()),
                                           static_cast<gsf_off_t>(bytes.size()), FALSE);
    GsfInfile* file = gsf_infile_msole_new(input, nullptr);
    bool ok = file != nullptr;
    if (ok) {
        root->isStorage = true;
        gsf_infile_msole_get_class_id(GSF_INFILE_MSOLE(file), root->classId.data());
        ok = ReadGsfChildren(file, root);
        g_object_unref(file);
    }
    g_object_unref(input);
    return ok;
}

} // namespace gsftest
