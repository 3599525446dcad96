// File names of grids derived from a source grid.
#pragma once

#include <string>

// The source's name with its extension (from the last "." of the last path
// component on) replaced by suffix; a name without one gets suffix appended.
std::string DerivedFileName(const std::string& source, const std::string& suffix);
