/*
 * Gives the error that ended a recording its text and its command code, with `kind` choosing
 * whether the capture's error or the message is read.
 */
#include "recorder/error.h"

namespace recorder {

std::string RecorderError::text() const {
  switch (kind) {
    case Kind::Capture: return capture.text();
    case Kind::Encoder: return "encodage : " + message;
    case Kind::Storage: return "écriture : " + message;
  }
  return message;
}

std::string_view RecorderError::code() const {
  switch (kind) {
    case Kind::Capture: return capture.code();
    case Kind::Encoder: return "encoder_unavailable";
    case Kind::Storage: return "storage";
  }
  return "storage";
}

}  // namespace recorder
