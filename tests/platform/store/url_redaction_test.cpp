// Store URLs in messages: every password hidden, however the URL writes it,
// and the rest kept readable. The URLs are read, never connected to.

#include "zkcore_leg/platform/store/url_redaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;
using ::testing::Not;

struct RedactionCase {
  const char* url;
  const char* shown;
};

TEST(UrlRedaction, HidesEveryPasswordAsLibpqReadsIt) {
  const RedactionCase cases[] = {
      {"sqlite:/var/lib/legctl/store.sqlite3", "sqlite:/var/lib/legctl/store.sqlite3"},
      {"sqlite::memory:", "sqlite::memory:"},
      {"postgresql://leg:hunter22@db.example:5433/legs", "postgresql://leg:***@db.example:5433/legs"},
      {"postgres://leg@db.example/legs?sslmode=require", "postgres://leg@db.example/legs?sslmode=require"},
      {"postgresql://db.example/legs?user=leg&password=hunter22", "postgresql://leg:***@db.example/legs"},
      // An escaped "@" belongs to the password.
      {"postgresql://leg:hunter%4022@db.example/legs", "postgresql://leg:***@db.example/legs"},
      // libpq ends the user part at the first "@" (the host becomes
      // "22@db.example") or "/" (the port becomes "hun"): the rest of the
      // password must not show as a host, port or database.
      {"postgresql://leg:hunter@22@db.example/legs", "postgresql://***@db.example/legs"},
      {"postgresql://leg:hun/ter22@db.example/legs", "postgresql://***@db.example/legs"},
      {"postgresql://leg:hunter@22@db.example/legs?sslmode=require&password=x@y", "postgresql://***@y"},
      // libpq refuses an upper-case parameter and a malformed escape: the
      // query and the user part are hidden whole.
      {"postgresql://db.example/legs?user=leg&PASSWORD=hunter22", "postgresql://db.example/legs?***"},
      {"postgresql://leg:hunter%zz22@127.0.0.1:1/db", "postgresql://***@127.0.0.1:1/db"},
      {"postgresql://leg:pw22@h1:5432,h2:5433/legs?target_session_attrs=read-write",
       "postgresql://leg:***@h1:5432,h2:5433/legs?target_session_attrs=read-write"},
      {"postgresql://leg:pw22@[::1]:5432/legs", "postgresql://leg:***@[::1]:5432/legs"},
      {"postgresql:///legs?host=/run/postgresql&password=pw22", "postgresql://:***@/legs?host=/run/postgresql"},
      {"postgresql://leg@db.example/legs?sslpassword=keypw22", "postgresql://leg@db.example/legs?sslpassword=***"},
      {"host=db.example user=leg password='hunter 22' dbname=legs",
       "user=leg password=*** dbname=legs host=db.example"},
      {"host=db.example application_name='a b'", "host=db.example application_name='a b'"},
      {"host=db.example PASSWORD=hunter22", "***"},
      {"mysql://leg:hunter22@db.example/legs", "mysql://***@db.example/legs"},
      {"legs.sqlite3", "legs.sqlite3"},
  };
  for (const RedactionCase& c : cases) {
    EXPECT_EQ(zkcore::platform::redact_url(c.url), c.shown) << c.url;
    EXPECT_EQ(zkcore::platform::url_has_password(c.url),
              std::string_view(c.shown) != c.url && std::string_view(c.shown).find("***") != std::string_view::npos)
        << c.url;
  }
}

TEST(UrlRedaction, UrlWithoutAPasswordHasNone) {
  for (const char* url : {"sqlite:legs.sqlite3", "postgresql://leg@db.example/legs", "host=db.example user=leg",
                          "postgresql://db.example/my%40legs"}) {
    EXPECT_FALSE(zkcore::platform::url_has_password(url)) << url;
  }
}

struct MessageCase {
  const char* url;
  const char* message;
  const char* shown;
};

// The messages are the ones libpq gives for these URLs.
TEST(UrlRedaction, DriverMessagesLoseWhatMayBeAPassword) {
  const MessageCase cases[] = {
      {"postgresql://leg:hunter22@db.example/legs", "password authentication failed for user \"leg\"",
       "password authentication failed for user \"leg\""},
      {"postgresql://leg:hunter22@db.example/legs", "echo hunter22 and hunter22", "echo *** and ***"},
      {"postgresql://leg:hunter@22@db.example/legs",
       "could not translate host name \"22@db.example\" to address: Name or service not known",
       "could not translate host name \"***@db.example\" to address: Name or service not known"},
      {"postgresql://leg:hun/ter22@127.0.0.1:1/db", "invalid integer value \"hun\" for connection option \"port\"",
       "invalid integer value \"***\" for connection option \"port\""},
      {"postgresql://leg:hunter%zz22@127.0.0.1:1/db", "invalid percent-encoded token: \"hunter%zz22\"",
       "invalid percent-encoded token: \"***\""},
      {"postgresql://h/db?PASSWORD=hunter22", "invalid URI query parameter: \"PASSWORD\"",
       "invalid URI query parameter: \"***\""},
      {"postgresql://leg:pw22@[::1/db",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: "
       "\"postgresql://leg:pw22@[::1/db\"",
       "end of string reached when looking for matching \"]\" in IPv6 host address in URI: \"***\""},
      {"sqlite:/tmp/hunter22.sqlite3", "unable to open /tmp/hunter22.sqlite3", "unable to open /tmp/hunter22.sqlite3"},
  };
  for (const MessageCase& c : cases) {
    EXPECT_EQ(zkcore::platform::without_url_secrets(c.message, c.url), c.shown) << c.url;
  }
  EXPECT_THAT(zkcore::platform::without_url_secrets("hunter 22", "host=h password='hunter 22'"),
              Not(HasSubstr("hunter")));
}

}  // namespace
