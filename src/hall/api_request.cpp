/*
 * Turns an HTTP request's method, path, query and Last-Event-ID into an ApiRequest naming a route
 * and its sale selection, or into an ApiError carrying the HTTP status and a message for the
 * client. Each parser returns at the first fault it finds, so a refused request gives one reason
 * only. BodyLimit picks the body size to accept before the body is read, CatalogueMediaType reads
 * a price list's format from its Content-Type, and ParseCallBody turns a call's JSON body into a
 * member, named or by dispid, and its arguments.
 */
#include "hall/api_request.h"

#include <arpa/inet.h>

#include <cctype>
#include <charconv>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "hall/call_values.h"

namespace scalelink::hall {

namespace {

ApiParse Fail(int status, std::string message) {
  return ApiParse{std::nullopt, ApiError{status, std::move(message)}};
}

// A whole decimal number in [0, max]; nothing else.
bool ParseCount(const std::string& text, std::int64_t max, std::int64_t& out) {
  // The 19-character cap bounds the text before from_chars, which leaves no leading blanks or plus
  // sign; the end and range checks then refuse trailing text and values outside [0, max]. For
  // example "007" gives 7, "12a" fails the end check and "-1" fails value < 0.
  if (text.empty() || text.size() > 19) return false;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size() || value < 0 || value > max)
    return false;
  out = value;
  return true;
}

bool IsIp(const std::string& text) {
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

}  // namespace

ApiParse ParseApiRequest(std::string_view method, std::string_view path,
                         const QueryParameters& query, const std::string* lastEventId) {
  static const std::map<std::string_view, ApiRoute> routes = {
      {"/", ApiRoute::Dashboard},
      {"/healthz", ApiRoute::Healthz},
      {"/readyz", ApiRoute::Readyz},
      {"/metrics", ApiRoute::Metrics},
      {"/api/v1/scales", ApiRoute::Scales},
      {"/api/v1/sales", ApiRoute::Sales},
      {"/api/v1/totals", ApiRoute::Totals},
      {"/api/v1/events", ApiRoute::Events},
      {"/api/v1/products/status", ApiRoute::ProductsStatus},
      {"/api/v1/products", ApiRoute::Products}};
  // POST /api/v1/scales/{ip}/call
  constexpr std::string_view kScales = "/api/v1/scales/", kCall = "/call";
  // The strict length test needs at least one character between prefix and suffix, so
  // "/api/v1/scales//call" skips this branch and ends as 404 from the route map.
  if (path.size() > kScales.size() + kCall.size() && path.starts_with(kScales) &&
      path.ends_with(kCall)) {
    const std::string ip(path.substr(kScales.size(), path.size() - kScales.size() - kCall.size()));
    // The address is checked before the method, so a wrong method on a path that holds no address
    // gets 404, not 405.
    if (!IsIp(ip))
      return Fail(404, "no such resource: /api/v1/scales/{ip}/call takes an IP address");
    if (method != "POST") return Fail(405, "a call is a POST");
    if (!query.empty()) return Fail(400, "this resource takes no query parameters");
    ApiRequest request;
    request.Route = ApiRoute::Call;
    request.CallIp = ip;
    return ApiParse{request, std::nullopt};
  }
  // An exact match: a trailing slash or different case finds no route.
  const auto route = routes.find(path);
  if (route == routes.end()) return Fail(404, "no such resource");
  ApiRequest request;
  request.Route = route->second;
  // A price list takes only PUT and no query; its body is read elsewhere, sized by BodyLimit and
  // typed by CatalogueMediaType.
  if (request.Route == ApiRoute::Products) {
    if (method != "PUT") return Fail(405, "a price list is replaced whole, with PUT");
    if (!query.empty()) return Fail(400, "this resource takes no query parameters");
    return ApiParse{request, std::nullopt};
  }
  if (method != "GET" && method != "HEAD") return Fail(405, "only GET is served here");
  const bool filtered = request.Route == ApiRoute::Sales || request.Route == ApiRoute::Totals;
  // The count is checked before any parameter is read.
  if (query.size() > kMaxQueryParameters) return Fail(400, "too many query parameters");
  std::set<std::string> seen;
  for (const auto& [key, value] : query) {
    // On any route but Sales and Totals, the first parameter already fails.
    if (!filtered) return Fail(400, "this resource takes no query parameters");
    if (value.size() > kMaxParameterLength)
      return Fail(400, "the value of " + key + " is too long");
    if (!seen.insert(key).second) return Fail(400, key + " is given twice");
    SaleSelection& s = request.Selection;
    try {
      if (key == "since") {
        ParseSince(value, s.Filter);
      } else if (key == "until") {
        ParseUntil(value, s);
      } else if (key == "scale") {
        if (!IsIp(value)) return Fail(400, "scale takes an IP address");
        s.Filter.ScaleIP = value;
      } else if (key == "after_id" && request.Route == ApiRoute::Sales) {
        if (!ParseCount(value, INT64_MAX, s.Filter.AfterId))
          return Fail(400, "after_id takes a row id (a whole number from 0)");
      } else if (key == "limit" && request.Route == ApiRoute::Sales) {
        // "0" parses but is refused, so a limit is always 1..kMaxLimit.
        if (!ParseCount(value, kMaxLimit, s.Limit) || s.Limit == 0)
          return Fail(400, "limit takes a whole number from 1 to " + std::to_string(kMaxLimit));
      } else if (key == "format") {
        if (value != "json" && value != "csv") return Fail(400, "format takes json or csv");
        request.Csv = value == "csv";
      } else {
        return Fail(400, "unknown query parameter");
      }
    } catch (const std::invalid_argument& e) {
      return Fail(400, key + ": " + e.what());
    }
  }
  // Last-Event-ID is read only for the event stream; other routes ignore it.
  if (request.Route == ApiRoute::Events && lastEventId != nullptr) {
    std::int64_t id = 0;
    if (!ParseCount(*lastEventId, INT64_MAX, id))
      return Fail(400, "Last-Event-ID takes the id of a sale event");
    request.LastEventId = id;
  }
  // Checked after every parameter, so a malformed until is reported by its own message before this
  // one.
  if (request.Route == ApiRoute::Totals &&
      (request.Selection.SaleDateUntil || request.Selection.ReceivedUntil)) {
    // Totals are summed by the store, which knows no end day.
    return Fail(400, "until is not served for totals; list the sales instead");
  }
  return ApiParse{request, std::nullopt};
}

std::size_t BodyLimit(std::string_view method, std::string_view path) {
  // Only replacing the price list gets the larger catalogue limit.
  return method == "PUT" && path == "/api/v1/products" ? kMaxCatalogueBytes : kMaxBodyBytes;
}

std::optional<CatalogueFormat> CatalogueMediaType(std::string_view contentType) {
  // Parameters after ';' are cut off, blanks trimmed and the type lowercased: "Text/CSV;
  // charset=utf-8" gives Csv.
  std::string type(contentType.substr(0, contentType.find(';')));
  const auto first = type.find_first_not_of(" \t");
  const auto last = type.find_last_not_of(" \t");
  // A type of blanks only becomes empty and matches neither format.
  type = first == std::string::npos ? "" : type.substr(first, last - first + 1);
  for (char& c : type) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (type == "text/csv") return CatalogueFormat::Csv;
  if (type == "application/json") return CatalogueFormat::Json;
  return std::nullopt;
}

CallParse ParseCallBody(std::string_view body) {
  const auto fail = [](std::string message) {
    return CallParse{std::nullopt, ApiError{400, std::move(message)}};
  };
  // Oversize is 413, not 400, even when the body reaches here past BodyLimit.
  if (body.size() > kMaxBodyBytes) {
    return CallParse{std::nullopt, ApiError{413, "the body is longer than " +
                                                     std::to_string(kMaxBodyBytes) + " bytes"}};
  }
  // With exceptions off, text that is no JSON gives a discarded value instead of a throw.
  const Json json = Json::parse(body.begin(), body.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return fail(R"(the body is a JSON object: {"member":"ReadWeight","args":[]})");
  CallBody call;
  for (const auto& [key, value] : json.items()) {
    if (key == "member") {
      if (!value.is_string() || value.get<std::string>().empty())
        return fail("member takes a member's name");
      call.Member = value.get<std::string>();
    } else if (key == "dispid") {
      if (!value.is_number_integer() || value.get<std::int64_t>() < INT32_MIN ||
          value.get<std::int64_t>() > INT32_MAX)
        return fail("dispid takes a dispatch identifier (a 32-bit integer)");
      call.Dispid = static_cast<std::int32_t>(value.get<std::int64_t>());
    } else if (key == "args") {
      if (!value.is_array()) return fail("args takes an array");
      // The count is checked before any argument is converted.
      if (value.size() > kMaxCallArguments) return fail("too many args");
      for (const Json& arg : value) {
        if (!(arg.is_number() || arg.is_boolean() || arg.is_string()))
          return fail("every arg is a number, a text, true or false");
        call.Args.push_back(LiteralValue(arg));
      }
    } else {
      return fail("unknown key " + key + " (member or dispid, args)");
    }
  }
  // Exactly one of member and dispid must be given; both or neither fails.
  if (call.Member.has_value() == call.Dispid.has_value())
    return fail("name the member by member or by dispid, one of the two");
  return CallParse{std::move(call), std::nullopt};
}

}  // namespace scalelink::hall
