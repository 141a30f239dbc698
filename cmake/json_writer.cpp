// The shared copy of the JSON writer's code (see json_instances.h).
#include "json_instances.h"

TAMVEX_JSON_WRITER_INSTANCES()
