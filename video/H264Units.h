#pragma once
// The units of an H.264 packet, read only as far as telling whether any other
// picture is decoded from its picture. Packets come framed one of two ways:
// MP4/MOV give each unit a big-endian length (its size in the avcC
// extradata), MPEG-TS and raw streams put a start code (00 00 01) before each.
#include <cstddef>
#include <cstdint>

enum class H264Framing { Unknown, StartCodes, Lengths };

struct H264Layout {
    H264Framing framing = H264Framing::Unknown;
    int lengthSize = 0;  // bytes of each unit's length, 1 to 4, for Lengths
};

// The framing a stream's packets use, from its extradata: an avcC record
// (version 1) means lengths, none or a start code means start codes, anything
// else is unknown.
H264Layout H264LayoutOf(const uint8_t* extradata, size_t size);

// The offset of the first 00 00 01 at or after from, or size when none.
size_t FindStartCode(const uint8_t* data, size_t size, size_t from);

// True only when the packet surely holds nothing another picture is decoded
// from or the decoder keeps: every unit a slice (or partition) with
// nal_ref_idc 0, an access unit delimiter or filler, at least one slice.
// Anything else, a framing that does not add up, or an unknown layout: false.
bool H264PacketIsUnreferenced(const H264Layout& layout, const uint8_t* data, size_t size);
