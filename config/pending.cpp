// Steps of the staged set-up whose work is built later. Each is called from
// its place in the set-up order and does nothing yet; a step moves out of
// this file when it is built.
#include "config/defltuzr.h"

void defaultini::GetCouplingParameters() {}                    // external coupling settings: filled later
