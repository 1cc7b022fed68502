#include "escort_settings.h"

#include "escort_config.h"
#include "plat_path.h"

namespace zel::escort {

Settings readSettings() {
  Settings s;
  s.readDeadlineMs = plat::readDeadlineMs();
  s.queueWaitMs = plat::numberSetting(kQueueWaitSetting, kQueueWaitMinMs, kQueueWaitMaxMs, kQueueWaitDefaultMs);
  s.lockWaitMs = plat::numberSetting(kLockWaitSetting, kLockWaitMinMs, kLockWaitMaxMs, kLockWaitDefaultMs);
  s.keepMax = plat::numberSetting(kKeepMaxSetting, kKeepMaxMin, kKeepMaxMax, kKeepMaxDefault);
  s.keepIdleMs = plat::numberSetting(kKeepIdleSetting, kKeepIdleMinMs, kKeepIdleMaxMs, kKeepIdleDefaultMs);
  return s;
}

}  // namespace zel::escort
