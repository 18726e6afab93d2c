#include "app/internal/security_scan.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <latch>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "app/internal/password_health.h"
#include "app/pages/listing.h"
#include "app/pages/store_file_writer.h"
#include "app/utilities/health.h"
#include "app/vault/vault_init.h"
#include "core/util/clock.h"
#include "core/util/log.h"
#include "core/util/random.h"
#include "core/util/thread.h"
#include "core/util/time.h"
#include "core/util/utf8.h"

namespace sorvel {
namespace fs = std::filesystem;

namespace {

// The texts of the two findings' alerts, in the pieces around their fields. None of them holds
// a character that a JSON string escapes, so that the alert texts are written with them as they
// stand.
constexpr std::string_view kWeakTitle = "Weak password: ";
constexpr std::string_view kReusedTitle = "Reused password: ";
constexpr std::string_view kWeakDescription[] = {
    "Password strength is ", " (score ", "/4). Estimated crack time: ",
    ". Consider replacing with a stronger password."};
constexpr std::string_view kReusedDescription =
    "This password is used in multiple credentials. If one account is compromised, all accounts "
    "sharing this password are at risk.";

std::string weak_description(std::string_view label_text, std::uint8_t score,
                             std::string_view crack_time) {
  return fmt::format("{}{}{}{}{}{}{}", kWeakDescription[0], label_text, kWeakDescription[1], score,
                     kWeakDescription[2], crack_time, kWeakDescription[3]);
}

}  // namespace

SecurityAlert weak_password_alert(std::string page_path, std::string label, std::uint8_t score,
                                  std::string_view label_text, std::string_view crack_time,
                                  const core::Clock& clock) {
  std::string title = fmt::format("{}{}", kWeakTitle, label);
  return SecurityAlert::make(std::string(kWeakPasswordAlert), score == 0 ? "critical" : "high",
                             std::move(title),
                             weak_description(label_text, score, crack_time), clock)
      .with_location(std::move(page_path), std::move(label));
}

SecurityAlert reused_password_alert(std::string page_path, std::string label,
                                    const core::Clock& clock) {
  std::string title = fmt::format("{}{}", kReusedTitle, label);
  return SecurityAlert::make(std::string(kReusedPasswordAlert), "high", std::move(title),
                             std::string(kReusedDescription), clock)
      .with_location(std::move(page_path), std::move(label));
}

std::uint32_t health_score(std::uint64_t total, std::uint64_t weak, std::uint64_t reused) {
  if (total == 0) return 100;
  // In 64 bits: the counts of one vault cannot make the product wrap, as 32 bits could.
  const std::uint64_t p = (weak + reused) * 100 / total;
  return p > 100 ? 0 : static_cast<std::uint32_t>(100 - p);
}

namespace {

std::uint32_t clamp_u32(std::uint64_t n) {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(n, std::numeric_limits<std::uint32_t>::max()));
}

// One alert to raise: the entry and which of its findings.
struct Finding {
  const HealthEntry* entry;
  bool weak;
};

SecurityAlert finding_alert(const Finding& f, const core::Clock& clock) {
  const HealthEntry& e = *f.entry;
  return f.weak
             ? weak_password_alert(e.page_path, e.label, e.score, e.label_text, e.crack_time, clock)
             : reused_password_alert(e.page_path, e.label, clock);
}

// `s` as a JSON string's content (its escapes, without the quotes), made in `scratch`.
std::string_view json_escaped(std::string& scratch, std::string_view s) {
  scratch.clear();
  write_json_string(scratch, s);
  return std::string_view(scratch).substr(1, scratch.size() - 2);
}

}  // namespace

std::string finding_alert_text(const HealthEntry& e, bool weak, std::string_view id,
                               core::UtcTime time) {
  if (!core::is_valid_utf8(e.page_path) || !core::is_valid_utf8(e.label) ||
      !core::is_valid_utf8(e.label_text) || !core::is_valid_utf8(e.crack_time)) {
    // The JSON library's replacement of bad bytes is its own: such a text takes its path.
    SecurityAlert a = finding_alert({&e, weak}, core::ManualClock(time));
    a.id = id;
    return a.to_json();
  }
  // Only the entry's fields are escaped: the keys and the fixed texts are written as they stand.
  std::string label_json, path_json, scratch;
  const std::string_view label = json_escaped(label_json, e.label);
  const std::string_view path = json_escaped(path_json, e.page_path);
  std::string out;
  out.reserve(400 + 2 * label.size() + path.size());
  out += R"({"id":)";
  write_json_string(out, id);
  out += R"(,"timestamp":")";
  out += core::format_rfc3339(time, core::UtcOffset::Numeric);
  if (weak) {
    out += R"(","alert_type":")";
    out += kWeakPasswordAlert;
    out += R"(","severity":")";
    out += e.score == 0 ? "critical" : "high";
    out += R"(","title":")";
    out += kWeakTitle;
    out += label;
    out += R"(","description":")";
    out += kWeakDescription[0];
    out += json_escaped(scratch, e.label_text);
    out += kWeakDescription[1];
    char digits[4];
    const auto score = std::to_chars(digits, digits + sizeof digits, unsigned{e.score});
    out.append(digits, score.ptr);
    out += kWeakDescription[2];
    out += json_escaped(scratch, e.crack_time);
    out += kWeakDescription[3];
  } else {
    out += R"(","alert_type":")";
    out += kReusedPasswordAlert;
    out += R"(","severity":"high","title":")";
    out += kReusedTitle;
    out += label;
    out += R"(","description":")";
    out += kReusedDescription;
  }
  out += R"(","page_path":")";
  out += path;
  out += R"(","label":")";
  out += label;
  out += R"(","dismissed":false,"resolved":false})";
  return out;
}

namespace {

// The compact texts of the alerts that outlast the store's cap, the newest 500 (the others are
// never made). Their times are read first, in order, as making them one after the other reads
// them, and their ids drawn at once; the texts may then be made in parts on several threads.
struct RaisedAlerts {
  const Finding* findings = nullptr;
  std::vector<core::UtcTime> times;
  std::vector<std::uint8_t> random;
  std::vector<std::string> texts;

  RaisedAlerts(const std::vector<Finding>& all, const core::Clock& clock) {
    const std::size_t from = all.size() > kMaxSecurityAlerts ? all.size() - kMaxSecurityAlerts : 0;
    findings = all.data() + from;
    times.resize(all.size() - from);
    for (core::UtcTime& t : times) t = clock.now();
    random.resize(16 * times.size());
    SORVEL_INVARIANT(core::fill_random(random),
                     "assertion failed: OS random source for alert ids");
    texts.resize(times.size());
  }
  void make(std::size_t begin, std::size_t end) {
    std::string id;
    for (std::size_t i = begin; i < end; ++i) {
      id.clear();
      append_uuid_v4(id, std::span<const std::uint8_t, 16>(random.data() + 16 * i, 16));
      texts[i] = finding_alert_text(*findings[i].entry, findings[i].weak, id, times[i]);
    }
  }
};

// The files kept aside before a commit, removed again when it fails: the stores are then
// still the files they name.
struct Asides {
  std::vector<fs::path> paths;
  bool committed = false;
  ~Asides() {
    std::error_code ec;
    if (!committed)
      for (const fs::path& p : paths) fs::remove(p, ec);
  }
};

}  // namespace

std::expected<std::uint32_t, std::string> run_security_scan(const fs::path& root,
                                                            core::ByteView key,
                                                            const core::Clock& clock) {
  const fs::path alerts_path = internal_store_path(root, kSecurityAlertsFile);
  // Both stores are locked from their reading to their replacement. They are read, and what the
  // history keeps of itself is sealed and written, while the vault is rated.
  const StorePairLock locks =
      lock_internal_stores(alerts_path, internal_store_path(root, kPasswordHealthFile));
  std::optional<std::string> alerts_text;
  ScanAlertsBase alerts;
  std::optional<HealthSnapshotAppend> health;
  // The alert store's new file is created beside the rating as well, where the folder is: one
  // created after it would wait for the journal commit of the history's sync.
  std::optional<core::IoResult<SealedStoreWriter>> alerts_file;
  core::BesideThread read_alerts("security-scan-alerts", [&] {
    // The files the last scan replaced are freed here, beside the rating.
    internal_store_memo(alerts_path).replaced.clear();
    alerts_text = read_internal_file(alerts_path, key);
    alerts = ScanAlertsBase::read(alerts_text);
    std::error_code ec;
    if (fs::is_directory(alerts_path.parent_path(), ec))
      if (auto w = SealedStoreWriter::create(alerts_path, key)) alerts_file.emplace(std::move(w));
  });
  core::BesideThread read_health("security-scan-health",
                                 [&] { health.emplace(HealthSnapshotAppend::begin(root, key)); });

  auto scan = scan_password_health(root, key);
  if (!scan) return std::unexpected(scan.error().message());

  std::vector<Finding> findings;
  PasswordHealthSnapshot snapshot;
  for (const HealthEntry& e : scan->entries) {
    if (is_weak_score(e.score)) {
      findings.push_back({&e, true});
      snapshot.weak_credentials.push_back(e.page_path);
    }
    if (e.reused) {
      findings.push_back({&e, false});
      snapshot.reused_credentials.push_back(e.page_path);
    }
  }
  snapshot.total_credentials = clamp_u32(scan->total);
  snapshot.weak_count = clamp_u32(snapshot.weak_credentials.size());
  snapshot.reused_count = clamp_u32(scan->reused_count);
  snapshot.score = health_score(scan->total, snapshot.weak_credentials.size(), scan->reused_count);

  read_alerts.join();
  read_health.join();
  if (auto d = ensure_internal_dir(root); !d) return std::unexpected(std::move(d.error().message));
  // The alerts take their times before the snapshot, as they are raised before it.
  RaisedAlerts raised(findings, clock);
  snapshot.timestamp = core::format_rfc3339(clock.now(), core::UtcOffset::Numeric);
  // The history's end is written and synced while the alert store's new file is, and the thread
  // that writes it first makes the later half of the alerts' texts.
  const std::size_t half = raised.texts.size() / 2;
  std::latch second_half(1);
  std::optional<core::IoResult<SealedStoreWriter*>> health_file;
  {
    core::BesideThread finish_health("security-scan-health", [&] {
      raised.make(half, raised.texts.size());
      second_half.count_down();
      health_file.emplace(health->finish(snapshot));
    });
    raised.make(0, half);
    second_half.wait();
    const std::string json = alerts.json(raised.texts);
    // Made again where it could not be made beside the rating: its error is the one reported.
    if (!alerts_file || !*alerts_file)
      alerts_file.emplace(SealedStoreWriter::create(alerts_path, key));
    if (*alerts_file) {
      (*alerts_file)->reserve(json.size());
      auto w = (*alerts_file)->append(json);
      if (w) w = (*alerts_file)->finish();
      if (!w) alerts_file.emplace(std::unexpected(std::move(w.error())));
    }
  }
  if (!*alerts_file) return std::unexpected(std::move(alerts_file->error().message));
  if (!*health_file) return std::unexpected(std::move(health_file->error().message));

  // A file that did not read as its store is kept under another name before it is replaced.
  Asides asides;
  const fs::path* unread[2] = {
      (!alerts_text || alerts.current_unparsable) && is_internal_store_file(alerts_path)
          ? &alerts_path
          : nullptr,
      health->keeps_current_aside() ? &(**health_file)->file().store_path() : nullptr};
  for (const fs::path* path : unread) {
    if (!path) continue;
    auto kept = keep_internal_file_aside(*path);
    if (!kept) return std::unexpected(std::move(kept.error().message));
    asides.paths.push_back(std::move(*kept));
  }
  std::vector<core::UniqueFd> replaced;
  if (auto c = commit_store_pair((*alerts_file)->file(), (**health_file)->file(), &replaced); !c)
    return std::unexpected(std::move(c.error().message));
  internal_store_memo(alerts_path).replaced = std::move(replaced);
  asides.committed = true;
  health->remember();
  return clamp_u32(findings.size());
}

}  // namespace sorvel
