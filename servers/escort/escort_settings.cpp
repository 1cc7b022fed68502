#include "escort_settings.h"

#include "escort_config.h"
#include "plat_path.h"

namespace zel::escort {

Settings readSettings() {
  Settings s;
  s.readDeadlineMs = plat::readDeadlineMs();
  s.queueWaitMs = plat::settingMs(kQueueWaitSetting, kQueueWaitMinMs, kQueueWaitMaxMs, kQueueWaitDefaultMs);
  s.lockWaitMs = plat::settingMs(kLockWaitSetting, kLockWaitMinMs, kLockWaitMaxMs, kLockWaitDefaultMs);
  return s;
}

}  // namespace zel::escort
