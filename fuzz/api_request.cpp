// The HTTP API's request check on any method, path, query and Last-Event-ID, and a price list
// as a body: it never throws, a refusal is a 4xx with a message, and what it lets through stays
// within its bounds.
#include <cstdint>
#include <string>
#include <string_view>

#include "hall/api_request.h"
#include "input.h"

namespace scalelink::fuzz {
namespace {

// Lines: the method, the path, then "key=value" parameters; a line "#ID" is a Last-Event-ID, a
// line "!BODY" a call's body.
void Check(std::string_view text) {
  std::string method, path, lastEventId, body;
  bool hasEventId = false;
  hall::QueryParameters query;
  std::size_t line = 0;
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string piece(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line == 0) {
      method = piece;
    } else if (line == 1) {
      path = piece;
    } else if (!piece.empty() && piece[0] == '!') {
      body = piece.substr(1);
    } else if (!piece.empty() && piece[0] == '#') {
      hasEventId = true;
      lastEventId = piece.substr(1);
    } else {
      const auto eq = piece.find('=');
      query.emplace_back(piece.substr(0, eq), eq == std::string::npos ? "" : piece.substr(eq + 1));
    }
    ++line;
  }
  const hall::CallParse call = hall::ParseCallBody(body);
  FUZZ_CHECK(call.Body.has_value() != call.Error.has_value());
  if (call.Body) {
    FUZZ_CHECK(call.Body->Member.has_value() != call.Body->Dispid.has_value());
    FUZZ_CHECK(call.Body->Args.size() <= hall::kMaxCallArguments);
  } else {
    FUZZ_CHECK(call.Error->Status >= 400 && call.Error->Status < 500);
  }
  // A price list in the body, by either format: every row taken, or none and why.
  for (const auto format : {hall::CatalogueFormat::Csv, hall::CatalogueFormat::Json}) {
    const hall::CatalogueFile file = hall::ParseCatalogue(body, format);
    FUZZ_CHECK(file.Products.empty() || file.Errors.empty());
    for (const hall::Product& p : file.Products) {
      FUZZ_CHECK(p.Memory >= 0 && p.Memory <= hall::kLastMemory);
      FUZZ_CHECK(p.Price >= 0 && p.Price <= hall::kMaxUnitPrice);
    }
  }
  FUZZ_CHECK(!hall::CatalogueMediaType(body) || body.find('/') != std::string::npos);
  const hall::ApiParse parse =
      hall::ParseApiRequest(method, path, query, hasEventId ? &lastEventId : nullptr);
  FUZZ_CHECK(parse.Request.has_value() != parse.Error.has_value());
  if (parse.Error) {
    FUZZ_CHECK(parse.Error->Status >= 400 && parse.Error->Status < 500);
    FUZZ_CHECK(!parse.Error->Message.empty());
    return;
  }
  if (parse.Request->Route == hall::ApiRoute::Call) {
    FUZZ_CHECK(method == "POST" && !parse.Request->CallIp.empty());
    return;
  }
  if (parse.Request->Route == hall::ApiRoute::Products) {
    FUZZ_CHECK(method == "PUT" && query.empty());
    FUZZ_CHECK(hall::BodyLimit(method, path) == hall::kMaxCatalogueBytes);
    return;
  }
  FUZZ_CHECK(method == "GET" || method == "HEAD");
  FUZZ_CHECK(query.size() <= hall::kMaxQueryParameters);
  const hall::SaleSelection& s = parse.Request->Selection;
  FUZZ_CHECK(s.Limit >= 1 && s.Limit <= hall::kMaxLimit);
  FUZZ_CHECK(s.Filter.AfterId >= 0);
  if (parse.Request->LastEventId) FUZZ_CHECK(*parse.Request->LastEventId >= 0);
}

}  // namespace
}  // namespace scalelink::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  scalelink::fuzz::Check(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
