// GMime streams over the mail service's own memory: one that reads a borrowed
// buffer (an attachment is handed to GMime without a copy) and one that
// appends to a std::string (the finished message is not copied out of GMime).
#pragma once

#include <gmime/gmime.h>

#include <string>
#include <string_view>

namespace tarvo::mailer {

// A new reference to a stream reading `bytes`, which must outlive it.
GMimeStream* NewReadStream(std::string_view bytes);

// A new reference to a stream whose writes are appended to *target, which
// must outlive it.
GMimeStream* NewAppendStream(std::string* target);

}  // namespace tarvo::mailer
