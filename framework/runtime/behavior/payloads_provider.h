#pragma once
// ValdrinPayloadsProvider: the intake of libValdrinPayloads. Each submitted
// dictionary becomes one row of the event database, committed on its own;
// rows older than 30 days are purged on the way (event_db_connection.h says
// when). Providers keep no state of their own: the process keeps one
// connection per database file for all of them.

#include <functional>
#include <optional>

#include "common/error.h"
#include "platform/values/file_url.h"
#include "platform/values/value.h"

namespace valdrin {

// The reply's error after a failed insertion: domain "ValdrinError", code -1.
inline constexpr const char* kValdrinErrorDomain = "ValdrinError";

class ValdrinPayloadsProtocol {
 public:
  using Reply = std::function<void(const std::optional<Error>&)>;
  virtual ~ValdrinPayloadsProtocol() = default;
  // May be called from any thread; the reply (when given) runs before it returns.
  virtual void submitEvent(const vorne::Dictionary& event, const Reply& reply) = 0;
};

class ValdrinPayloadsProvider : public ValdrinPayloadsProtocol {
 public:
  // The database at kVDDbPath in its folder kKDWDirectory.
  ValdrinPayloadsProvider();
  // Another database file (tests); its folder is made as the real one is.
  explicit ValdrinPayloadsProvider(vorne::FileURL database);

  void submitEvent(const vorne::Dictionary& event, const Reply& reply) override;

 private:
  vorne::FileURL database_;
};

}  // namespace valdrin
