// Texts that no mark releases: results that must stay valid after the model call that made
// them (the rows that StringReadArray returns). Each request is one heap block, kept for the
// life of the library and freed when it unloads.
#pragma once

#include <cstddef>

// Room for bytes characters, NULL when the heap has no room (nothing is reported).
char* RetainTexts(size_t bytes) noexcept;
