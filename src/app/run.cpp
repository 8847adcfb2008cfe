#include "app/run.h"

#include "config/store.h"
#include "log/log.h"

namespace app {

// The start-up path without a window: open the store and load the
// configuration, the steps every start goes through before the shell opens.
base::Error Run() {
  auto store = config::NewStore();
  if (!store.ok()) return store.error();
  config::Config cfg = (*store)->Load();
  logging::Info("配置已载入", {{"path", (*store)->Path()},
                               {"profile", cfg.Active().Name},
                               {"template", cfg.PromptTemplate}});
  return base::Error();
}

}  // namespace app
