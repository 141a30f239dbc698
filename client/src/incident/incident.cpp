#include "incident/incident.h"

namespace tamvex {

// The log itself is opened by the process shell at start-up; until then lines are dropped.
void append_incident(std::string_view, const IncidentFields&) {}

}  // namespace tamvex
