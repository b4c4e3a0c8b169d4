#include "handbook/record_kind.h"
