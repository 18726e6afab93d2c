#include "app/internal/security_scan.h"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <system_error>
#include <vector>

#include "app/internal/password_health.h"
#include "app/internal/store_file_writer.h"
#include "app/utilities/health.h"
#include "core/util/clock.h"
#include "core/util/thread.h"
#include "core/util/time.h"

namespace sorvel {
namespace fs = std::filesystem;

SecurityAlert weak_password_alert(std::string page_path, std::string label, std::uint8_t score,
                                  std::string_view label_text, std::string_view crack_time,
                                  const core::Clock& clock) {
  std::string title = fmt::format("Weak password: {}", label);
  return SecurityAlert::make(
             std::string(kWeakPasswordAlert), score == 0 ? "critical" : "high", std::move(title),
             fmt::format("Password strength is {} (score {}/4). Estimated crack time: {}. "
                         "Consider replacing with a stronger password.",
                         label_text, score, crack_time),
             clock)
      .with_location(std::move(page_path), std::move(label));
}

SecurityAlert reused_password_alert(std::string page_path, std::string label,
                                    const core::Clock& clock) {
  std::string title = fmt::format("Reused password: {}", label);
  return SecurityAlert::make(std::string(kReusedPasswordAlert), "high", std::move(title),
                             "This password is used in multiple credentials. If one account is "
                             "compromised, all accounts sharing this password are at risk.",
                             clock)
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

}  // namespace

namespace {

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

// The compact texts of the alerts that outlast the store's cap, the newest 500 (the others are
// never made), made on three threads when they are many.
std::vector<std::string> raised_alert_texts(const std::vector<Finding>& findings,
                                            const core::Clock& clock) {
  const std::size_t from =
      findings.size() > kMaxSecurityAlerts ? findings.size() - kMaxSecurityAlerts : 0;
  std::vector<std::string> texts(findings.size() - from);
  // Their times are read first, in order, as making them one after the other reads them.
  std::vector<core::UtcTime> times(texts.size());
  for (core::UtcTime& t : times) t = clock.now();
  auto make = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i)
      texts[i] = finding_alert(findings[from + i], core::ManualClock(times[i])).to_json();
  };
  constexpr std::size_t kPerThread = 64;
  if (texts.size() < 3 * kPerThread) {
    make(0, texts.size());
    return texts;
  }
  const std::size_t third = texts.size() / 3;
  core::BesideThread first("security-scan-alerts", [&] { make(0, third); });
  core::BesideThread second("security-scan-alerts", [&] { make(third, 2 * third); });
  make(2 * third, texts.size());
  return texts;
}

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
  // The alerts are made before the snapshot's time is taken, as they are raised before it.
  const std::string json = alerts.json(raised_alert_texts(findings, clock));
  snapshot.timestamp = core::format_rfc3339(clock.now(), core::UtcOffset::Numeric);
  // The history's end is written and synced while the alert store's new file is.
  std::optional<core::IoResult<SealedStoreWriter*>> health_file;
  {
    core::BesideThread finish_health("security-scan-health",
                                     [&] { health_file.emplace(health->finish(snapshot)); });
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
  if (auto c = commit_store_pair((*alerts_file)->file(), (**health_file)->file()); !c)
    return std::unexpected(std::move(c.error().message));
  asides.committed = true;
  health->remember();
  return clamp_u32(findings.size());
}

}  // namespace sorvel
