// Hydrologic response units of the spin-up mode.
#pragma once

#include <string>

#include "app/hruentry.h"

// Class of a value for a classifying grid: floor(v / width), of sqrt(|v|)
// with square-root spacing.
double HruClass(double value, double classWidth, bool squareRootSpacing);
// The key part of one class: "%04.0lf" followed by an apostrophe.
std::string HruKeyPart(double hruClass);
