#pragma once
// What an HTTP request to the hall service asks for, checked before anything is read: the path,
// the method and every query parameter. A pure function, so that it can be fuzzed and tested on
// its own; anything it refuses becomes a 4xx with a JSON error.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hall/sale_selection.h"

namespace scalelink::hall {

enum class ApiRoute { Healthz, Readyz, Metrics, Scales, Sales, Totals, Events };

struct ApiRequest {
  ApiRoute Route = ApiRoute::Healthz;
  SaleSelection Selection;  // sales and totals
  bool Csv = false;         // format=csv
  // The event stream: the Last-Event-ID a reconnecting client sent (the last sale row it saw).
  std::optional<std::int64_t> LastEventId;
};

struct ApiError {
  int Status = 400;
  std::string Message;
};

// Bounds on what a client may send.
constexpr std::size_t kMaxQueryParameters = 16;
constexpr std::size_t kMaxParameterLength = 64;
constexpr std::int64_t kMaxLimit = 100000;

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// Either the request or why not; exactly one of the two is set.
struct ApiParse {
  std::optional<ApiRequest> Request;
  std::optional<ApiError> Error;
};

ApiParse ParseApiRequest(std::string_view method, std::string_view path,
                         const QueryParameters& query, const std::string* lastEventId = nullptr);

}  // namespace scalelink::hall
