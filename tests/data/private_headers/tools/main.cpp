#include "job/public.h"
