// A public header of the job layer.
#include "job/inner-private.h"  // would hand it on
