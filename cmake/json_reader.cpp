// The shared copy of the JSON reader's code (see json_instances.h).
#include "json_instances.h"

TAMVEX_JSON_READER_INSTANCES()
