// The shared copy of the JSON value's code (see json_instances.h).
#include "json_instances.h"

TAMVEX_JSON_VALUE_INSTANCES()
