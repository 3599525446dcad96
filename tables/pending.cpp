// Readers of the parameter tables that are not built yet: each is called from
// its place in the staged set-up and reads nothing so far. A reader moves out
// of this file when it is built.
#include "config/defltuzr.h"

