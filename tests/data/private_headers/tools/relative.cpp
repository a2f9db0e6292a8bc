#include "../job/inner-private.h"  // nor by a path of its own
