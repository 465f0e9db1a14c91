#include "app/command_error.h"

namespace app {

base::json::Json CommandError::to_json() const {
  base::json::Json j = base::json::Json::object();
  j["code"] = code;
  return j;
}

}  // namespace app
