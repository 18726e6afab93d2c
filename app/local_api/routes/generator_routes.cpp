// The generator routes under /api/generate: one value with its entropy and strength (password,
// passphrase, memorable password, PIN), a UUID, a batch of values of one kind, and the rating of
// a password the caller brings. They read nothing of the caller or the vault and keep nothing;
// their refusals are plain text.

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/generator/bounds.h"
#include "app/generator/options.h"
#include "app/generator/passphrase.h"
#include "app/generator/password.h"
#include "app/generator/strength.h"
#include "app/local_api/extract.h"
#include "app/local_api/router.h"
#include "app/local_api/routes/route_families.h"
#include "core/util/json.h"

namespace sorvel {
namespace {

using nlohmann::json;

template <class T>
using TextReader = OptionsResult<T> (*)(std::string_view, std::string*);
template <class T>
using ValueReader = OptionsResult<T> (*)(const json&);
template <class T>
using Builder = GenResult<GeneratedValue> (*)(const T&, RandomSource&);

GenResult<GeneratedValue> pin_of(const PinOptions& o, RandomSource& rng) {
  return build_pin(o.length, rng);
}

// The single-value routes: the options record is the whole body, refused the framework's way
// (415, 413, 400, then 422 naming the key and the position); a generator failure is 400 with
// its own text.
template <class T>
HttpResponse generate_one(const ApiRequest& req, TextReader<T> read, Builder<T> build) {
  if (auto refused = json_body_refusal(req)) return std::move(*refused);
  std::string field;
  auto options = read(req.http.body, &field);
  if (!options) return body_field_rejection(field, options.error());
  auto value = build(*options, os_random());
  if (!value) return HttpResponse::text(400, std::move(value.error()));
  return HttpResponse::json(200, core::dump_compact(generated_value_json(*value)));
}

HttpResponse password_route(ApiRequest& req) {
  return generate_one<PasswordOptions>(req, read_password_options_text, build_password);
}
HttpResponse passphrase_route(ApiRequest& req) {
  return generate_one<PassphraseOptions>(req, read_passphrase_options_text, build_passphrase);
}
HttpResponse memorable_route(ApiRequest& req) {
  return generate_one<MemorableOptions>(req, read_memorable_options_text, build_memorable);
}
HttpResponse pin_route(ApiRequest& req) {
  return generate_one<PinOptions>(req, read_pin_options_text, pin_of);
}

// Takes neither body nor query. Should the random source fail, the answer is the generators'
// own 400 "RNG failure".
HttpResponse uuid_route(ApiRequest&) {
  auto id = build_uuid();
  if (!id) return HttpResponse::text(400, std::move(id.error()));
  json out = json::object();
  out["value"] = std::move(*id);
  return HttpResponse::json(200, core::dump_compact(out));
}

struct StrengthCheckBody {
  std::string password;
  static const core::RecordSchema& record_schema() {
    static const core::RecordSchema s{"struct StrengthCheckBody",
                                      {core::field<&StrengthCheckBody::password>("password")},
                                      true};
    return s;
  }
};

HttpResponse strength_route(ApiRequest& req) {
  auto body = json_body_at<StrengthCheckBody>(req);
  if (!body) return body.error();
  core::SecretString held = core::SecretString::take(body->password);
  return HttpResponse::json(200,
                            core::dump_compact(strength_json(password_strength_report(held.view()))));
}

core::FieldError read_any_value(const json& v, json& out) {
  out = v;
  return std::nullopt;
}

struct BulkGenerateBody {
  std::string type;
  json options = json::object();  // kept as sent (null stays null) and read once per value
  std::uint64_t count = 10;
  static const core::RecordSchema& record_schema() {
    using T = BulkGenerateBody;
    static const core::RecordSchema s{
        "struct BulkGenerateBody",
        {core::field<&T::type>("type"),
         core::field<&T::options, read_any_value>("options", core::Presence::Optional),
         core::field<&T::count>("count", core::Presence::Optional)},
        true};
    return s;
  }
};

template <class T>
GenResult<std::string> bulk_one(const json& options, ValueReader<T> read, Builder<T> build) {
  // A fresh copy for every value: nothing a reading does may carry over to the next.
  const json copy = options;
  auto record = read(copy);
  if (!record) return std::unexpected(std::move(record.error()));
  auto value = build(*record, os_random());
  if (!value) return std::unexpected(std::move(value.error()));
  return std::string(value->value.view());
}

GenResult<std::string> bulk_value(const std::string& type, const json& options) {
  if (type == "pin") return bulk_one<PinOptions>(options, read_pin_options, pin_of);
  if (type == "uuid") return build_uuid();
  if (type == "password")
    return bulk_one<PasswordOptions>(options, read_password_options, build_password);
  if (type == "memorable")
    return bulk_one<MemorableOptions>(options, read_memorable_options, build_memorable);
  if (type == "passphrase")
    return bulk_one<PassphraseOptions>(options, read_passphrase_options, build_passphrase);
  return std::unexpected("Unknown type: " + type);
}

// Inside `options` a key given twice is no error: the options are a JSON value, whose last
// member of a key counts.
HttpResponse bulk_route(ApiRequest& req) {
  auto body = json_body_at<BulkGenerateBody>(req, {.allow_duplicate_keys = true});
  if (!body) return body.error();
  const std::size_t n = static_cast<std::size_t>(std::clamp(body->count, kBulkRequestCount.min, kBulkRequestCount.max));
  std::vector<std::string> values;
  values.reserve(n);
  auto wipe = [&values] {
    for (std::string& v : values) core::secure_zero(v.data(), v.size());
  };
  while (values.size() < n) {
    auto v = bulk_value(body->type, body->options);
    if (!v) {
      wipe();
      return HttpResponse::text(400, std::move(v.error()));
    }
    values.push_back(std::move(*v));
  }
  HttpResponse reply = HttpResponse::json(200, core::dump_compact(json(values)));
  wipe();
  return reply;
}

}  // namespace

void add_generator_routes(RouteTable& table) {
  table.add("POST", "/api/generate/password", password_route);
  table.add("POST", "/api/generate/passphrase", passphrase_route);
  table.add("POST", "/api/generate/memorable", memorable_route);
  table.add("POST", "/api/generate/pin", pin_route);
  table.add("GET", "/api/generate/uuid", uuid_route);
  table.add("POST", "/api/generate/strength", strength_route);
  table.add("POST", "/api/generate/bulk", bulk_route);
}

}  // namespace sorvel
