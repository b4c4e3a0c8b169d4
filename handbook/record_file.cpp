#include "handbook/record_file.h"
