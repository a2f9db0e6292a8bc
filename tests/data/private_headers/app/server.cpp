#include "platform/engine/state-private.h"  // a front end may not
