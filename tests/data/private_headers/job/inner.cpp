#include "job/inner-private.h"  // the job layer may include its own
