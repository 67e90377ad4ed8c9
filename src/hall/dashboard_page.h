#pragma once
// The dashboard (GET /): one HTML page with its style and script inside, built into the program
// from dashboard.html. It reads the service's own API and event stream and loads nothing else.
#include <string_view>

namespace scalelink::hall {

extern const std::string_view kDashboardPage;

}  // namespace scalelink::hall
