#pragma once
// What an HTTP request to the hall service asks for, checked before anything is read: the path,
// the method and every query parameter. A pure function, so that it can be fuzzed and tested on
// its own; anything it refuses becomes a 4xx with a JSON error.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "hall/catalogue.h"
#include "hall/sale_selection.h"
#include "values/variant.h"

namespace scalelink::hall {

enum class ApiRoute {
  Dashboard,
  Healthz,
  Readyz,
  Metrics,
  Scales,
  Sales,
  Totals,
  Events,
  Call,
  ProductsStatus,
  Products  // PUT: the hall's price list, replaced whole
};

struct ApiRequest {
  ApiRoute Route = ApiRoute::Healthz;
  SaleSelection Selection;  // sales and totals
  bool Csv = false;         // format=csv
  // The event stream: the Last-Event-ID a reconnecting client sent (the last sale row it saw).
  std::optional<std::int64_t> LastEventId;
  std::string CallIp;  // POST /api/v1/scales/{ip}/call: the scale the call addresses
};

struct ApiError {
  int Status = 400;
  std::string Message;
};

// Bounds on what a client may send.
constexpr std::size_t kMaxQueryParameters = 16;
constexpr std::size_t kMaxParameterLength = 64;
constexpr std::int64_t kMaxLimit = 100000;
constexpr std::size_t kMaxBodyBytes = 8192;
// A whole price list: 771 memories in CSV take about 40 KB.
constexpr std::size_t kMaxCatalogueBytes = 1024 * 1024;
constexpr std::size_t kMaxCallArguments = 16;

using QueryParameters = std::vector<std::pair<std::string, std::string>>;

// Either the request or why not; exactly one of the two is set.
struct ApiParse {
  std::optional<ApiRequest> Request;
  std::optional<ApiError> Error;
};

ApiParse ParseApiRequest(std::string_view method, std::string_view path,
                         const QueryParameters& query, const std::string* lastEventId = nullptr);

// The most a request's body may hold (413 beyond): a price list is larger than anything else.
std::size_t BodyLimit(std::string_view method, std::string_view path);

// A price list's format by its Content-Type (text/csv or application/json, parameters such as
// charset aside, case ignored); none for anything else.
std::optional<CatalogueFormat> CatalogueMediaType(std::string_view contentType);

// The body of a member call: {"member":"ReadWeight","args":[...]} or {"dispid":N,"args":[...]};
// "args" may be left out. The arguments are the call's JSON literals as the shell takes them.
struct CallBody {
  std::optional<std::string> Member;
  std::optional<std::int32_t> Dispid;
  std::vector<Variant> Args;
};
struct CallParse {
  std::optional<CallBody> Body;
  std::optional<ApiError> Error;
};
CallParse ParseCallBody(std::string_view body);

}  // namespace scalelink::hall
