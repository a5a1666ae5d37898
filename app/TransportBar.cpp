#include "app/TransportBar.h"

void DrawTransportBar(const UILayout& layout) {}
