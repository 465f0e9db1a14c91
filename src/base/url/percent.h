// Percent-encoding and decoding with the WHATWG URL Standard's encode sets.
#pragma once

#include <string>
#include <string_view>

namespace base::url {

// The encode sets of the URL Standard, each a superset of the one before it (except
// `form_urlencoded`, which is `component` plus "!'()~"). Every control byte (below 0x20), DEL
// and every non-ASCII byte is encoded by every set.
enum class EncodeSet {
  C0Control,       // controls and non-ASCII only
  Fragment,        // adds space " < > `
  Query,           // adds space " # < >
  SpecialQuery,    // query plus '
  Path,            // query plus ? ` { }
  Userinfo,        // path plus / : ; = @ [ \ ] ^ |
  Component,       // userinfo plus $ % & + ,
  FormUrlencoded,  // component plus ! ' ( ) ~ (the form serializer, without "+" for space)
};

// `bytes` with every byte of the set written as "%XX" (upper-case hex). The bytes are taken
// as they are: UTF-8 text gives its UTF-8 escapes.
std::string percent_encode(std::string_view bytes, EncodeSet set);

// Every "%XX" with two hex digits becomes its byte; any other "%" stays as it is. The result
// is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace base::url
