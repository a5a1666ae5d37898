#include "core/ResultBlock.h"

std::atomic<int32_t> g_blockUidCounter{1};
