#include "app/site_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

class SiteFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char templ[] = "/tmp/site_file_testXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = std::string(templ) + "/";
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }

  std::string write(const std::string& name, const std::string& text, mode_t mode = 0600) {
    const std::string path = dir_ + name;
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
    return path;
  }

  std::string dir_;
};

TEST_F(SiteFile, ReadsBoxesWithDefaultsAndFolders) {
  write("cold.pw", "s3cret\r\nignored\n");
  const std::string path = write("site.toml", R"(concurrency = 3
deadline = 120
[[box]]
name = "cold-store"
address = "127.0.0.1"
password_file = "cold.pw"
folder = "cold"
local_time = true
[[box]]
address = "127.0.0.2"
password = "public"
deadline = 30
)");
  site_plan plan;
  std::string error;
  ASSERT_TRUE(load_site(path, &plan, &error)) << error;
  EXPECT_EQ(plan.concurrency, 3);
  ASSERT_EQ(plan.boxes.size(), 2u);
  const site_box& a = plan.boxes[0];
  EXPECT_EQ(a.name, "cold-store");
  EXPECT_EQ(a.password, "s3cret");
  EXPECT_EQ(a.folder, dir_ + "cold/");
  EXPECT_TRUE(a.local_time);
  EXPECT_EQ(a.deadline_seconds, 120);
  const site_box& b = plan.boxes[1];
  EXPECT_EQ(b.name, "127.0.0.2");
  EXPECT_EQ(b.folder, dir_);
  EXPECT_FALSE(b.local_time);
  EXPECT_EQ(b.deadline_seconds, 30);
}

// The outputs may go elsewhere than the site file (a read-only /etc, say);
// password files are still read beside it.
TEST_F(SiteFile, TopLevelFolderPlacesTheOutputsNotThePasswordFiles) {
  write("cold.pw", "s3cret\n");
  const struct {
    std::string folder;  // the value of the top-level key
    std::string want;    // the plan's folder
  } cases[] = {
      {"out", dir_ + "out/"},
      {dir_ + "abs/", dir_ + "abs/"},
      {"", dir_},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string path = write("site.toml", "folder = \"" + c.folder + R"("
[[box]]
address = "127.0.0.1"
password_file = "cold.pw"
folder = "cold"
[[box]]
address = "127.0.0.2"
password = "public"
folder = "/elsewhere"
[[box]]
address = "127.0.0.3"
password = "public"
)");
    site_plan plan;
    std::string error;
    ASSERT_TRUE(load_site(path, &plan, &error)) << error;
    EXPECT_EQ(plan.folder, c.want);
    ASSERT_EQ(plan.boxes.size(), 3u);
    EXPECT_EQ(plan.boxes[0].password, "s3cret");
    EXPECT_EQ(plan.boxes[0].folder, c.want + "cold/");
    EXPECT_EQ(plan.boxes[1].folder, "/elsewhere/");
    EXPECT_EQ(plan.boxes[2].folder, c.want);
  }
}

TEST_F(SiteFile, RefusesWithFileLineAndKey) {
  struct Case {
    const char* text;
    const char* expected;  // after "PATH:"
  } cases[] = {
      {"concurrency = 0\n", "1: 'concurrency' must be a whole number from 1 to 64"},
      {"concurrency = \"8\"\n", "1: 'concurrency' must be a whole number from 1 to 64"},
      {"speed = 3\n", "1: unknown key 'speed'"},
      {"folder = 5\n", "1: 'folder' must be a string"},
      {"", "1: no [[box]] to collect"},
      {"[[box]]\npassword = \"x\"\n", "1: 'address' is missing in [[box]]"},
      {"[[box]]\naddress = \"127.0.0.300\"\npassword = \"x\"\n",
       "2: 'address' in [[box]] is not an IPv4 address: '127.0.0.300'"},
      {"[[box]]\naddress = \"127.0.0.1\"\n",
       "1: 'password' or 'password_file' is missing in [[box]]"},
      {"[[box]]\naddress = \"127.0.0.1\"\npassword = 5\n",
       "3: 'password' in [[box]] must be a string"},
      {"[[box]]\naddress = \"127.0.0.1\"\npassword = \"x\"\nlocal_time = 1\n",
       "4: 'local_time' in [[box]] must be true or false"},
      {"[[box]]\naddress = \"127.0.0.1\"\npassword = \"x\"\nadress = \"y\"\n",
       "4: unknown key 'adress' in [[box]]"},
      {"[[box]]\naddress = \"127.0.0.1\"\npassword = \"x\"\n[[box]]\naddress = \"127.0.0.1\"\n"
       "password = \"y\"\n",
       "5: 'name' in [[box]]: a second box named '127.0.0.1'"},
      {"[[box]]\naddress = \"127.0.0.1\"\npassword = \"x\"\npassword_file = \"p\"\n",
       "1: give 'password' or 'password_file' in [[box]], not both"},
      {"concurrency = [\n", "1:"},  // the parser's own message, with its column
  };
  for (const Case& c : cases) {
    const std::string path = write("site.toml", c.text);
    site_plan plan;
    std::string error;
    EXPECT_FALSE(load_site(path, &plan, &error)) << c.text;
    EXPECT_EQ(error.rfind(path + ":" + c.expected, 0), 0u) << "got: " << error;
    EXPECT_EQ(error.find("\"x\""), std::string::npos);  // no password in a message
  }
}

// One run names every mistake, in the file's order rather than the order
// the tables keep their keys in, and no more than ten.
TEST_F(SiteFile, NamesEachMistakeInFileOrder) {
  const std::string path = write("site.toml", R"(concurrency = 0
speed = 3
[[box]]
address = "127.0.0.1"
password = "x"
zone = 1
adress = "y"
local_time = "yes"
[[box]]
address = "127.0.0.300"
[[box]]
address = "127.0.0.1"
password = "z"
)");
  site_plan plan;
  std::string error;
  EXPECT_FALSE(load_site(path, &plan, &error));
  const std::string p = path + ":";
  EXPECT_EQ(error, p + "1: 'concurrency' must be a whole number from 1 to 64\n" + p +
                       "2: unknown key 'speed'\n" + p + "6: unknown key 'zone' in [[box]]\n" + p +
                       "7: unknown key 'adress' in [[box]]\n" + p +
                       "8: 'local_time' in [[box]] must be true or false\n" + p +
                       "9: 'password' or 'password_file' is missing in [[box]]\n" + p +
                       "10: 'address' in [[box]] is not an IPv4 address: '127.0.0.300'\n" + p +
                       "12: 'name' in [[box]]: a second box named '127.0.0.1'");
  EXPECT_TRUE(plan.boxes.empty());

  // Twelve unknown keys, named so that their sorted order is the reverse of
  // the file's: the first ten lines of the file are named.
  std::string text, want;
  for (int line = 1; line <= 12; ++line) {
    const std::string key = "k" + std::to_string(100 - line);
    text += key + " = 1\n";
    if (line <= 10)
      want += (line == 1 ? "" : "\n") + p + std::to_string(line) + ": unknown key '" + key + "'";
  }
  text += "[[box]]\naddress = \"127.0.0.1\"\npassword = \"x\"\n";
  EXPECT_FALSE(load_site(write("site.toml", text), &plan, &error));
  EXPECT_EQ(error, want);
}

TEST_F(SiteFile, RefusesFilesOthersMayRead) {
  const std::string site =
      write("site.toml", "[[box]]\naddress = \"127.0.0.1\"\npassword = \"pw\"\n", 0640);
  site_plan plan;
  std::string error;
  EXPECT_FALSE(load_site(site, &plan, &error));
  EXPECT_EQ(error,
            site + " may be read by others: it holds passwords, so give it mode 600 (chmod 600 " +
                site + ") !");
  write("box.pw", "pw\n", 0604);
  const std::string site2 =
      write("site2.toml", "[[box]]\naddress = \"127.0.0.1\"\npassword_file = \"box.pw\"\n");
  EXPECT_FALSE(load_site(site2, &plan, &error));
  EXPECT_NE(error.find("box.pw may be read by others"), std::string::npos) << error;
  EXPECT_EQ(error.find("pw\n"), std::string::npos);
  // Gone, or a folder, by the time it is read: said, never a crash.
  std::remove((dir_ + "box.pw").c_str());
  for (bool folder : {false, true}) {
    if (folder) {
      ASSERT_EQ(mkdir((dir_ + "box.pw").c_str(), 0700), 0);
    }
    EXPECT_FALSE(load_site(site2, &plan, &error));
    EXPECT_NE(error.find(": Can't read " + dir_ + "box.pw !"), std::string::npos) << error;
  }
}

}  // namespace

// [[box.sensor]] thresholds for --check: read when sound, each mistake named.
TEST_F(SiteFile, SensorRanges) {
  const std::string good = write("good.toml", R"([[box]]
address = "127.0.0.1"
password = "x"
[[box.sensor]]
port = 8
slot = 2
warn = "18:27"
crit = "@~:5"
[[box.sensor]]
port = 1
slot = 1
crit = "30"
)");
  site_plan plan;
  std::string error;
  ASSERT_TRUE(load_site(good, &plan, &error)) << error;
  ASSERT_EQ(plan.boxes.at(0).ranges.size(), 2u);
  const sensor_ranges& a = plan.boxes[0].ranges[0];
  EXPECT_EQ(a.port, 8);
  EXPECT_EQ(a.slot, 2);
  EXPECT_TRUE(a.has_warn && a.has_crit);
  EXPECT_EQ(a.warn.text, "18:27");
  EXPECT_TRUE(a.crit.inside && a.crit.start_infinite);
  EXPECT_FALSE(plan.boxes[0].ranges[1].has_warn);

  const std::string bad = write("bad.toml", R"([[box]]
address = "127.0.0.1"
password = "x"
[[box.sensor]]
port = 9
slot = 1
[[box.sensor]]
port = 1
slot = 1
warn = "27:18"
colour = "red"
[[box.sensor]]
port = 1
slot = 1
crit = 30
[[box.sensor]]
warn = "1"
)");
  EXPECT_FALSE(load_site(bad, &plan, &error));
  const std::string p = bad + ":";
  EXPECT_EQ(error, p + "5: 'port' in [[box.sensor]] must be a whole number from 1 to 8\n" + p +
                       "10: 'warn' in [[box.sensor]] is not a range: '27:18' (10, 10:, ~:10, 10:20 "
                       "or @10:20)\n" +
                       p + "11: unknown key 'colour' in [[box.sensor]]\n" + p +
                       "12: port 1 slot 1 a second time in [[box.sensor]]\n" + p +
                       "15: 'crit' in [[box.sensor]] must be a string\n" + p +
                       "16: 'port' is missing in [[box.sensor]]\n" + p +
                       "16: 'slot' is missing in [[box.sensor]]");
  EXPECT_TRUE(plan.boxes.empty());
}

// [[store]] tables: defaults, credentials read from private files into the
// header alone, and each box's stores; every mistake refused by its line.
TEST_F(SiteFile, Stores) {
  write("influx.token", "t0ken\n");
  write("rw.pw", "pa55\n");
  write("ca.pem", "-----BEGIN CERTIFICATE-----\n");
  const std::string boxes = R"(
[[box]]
address = "127.0.0.1"
password = "x"
[[box]]
address = "127.0.0.2"
password = "x"
stores = ["prom"]
)";
  const std::string path = write("site.toml", R"([[store]]
kind = "influx"
url = "http://127.0.0.1:8086/write?db=site&precision=s"
token_file = "influx.token"
ca_file = "ca.pem"
[[store]]
name = "prom"
kind = "remote_write"
url = "http://127.0.0.1:9090/api/v1/write"
username = "logfetch"
password_file = "rw.pw"
timeout = 5
window = "30d"
)" + boxes);
  site_plan plan;
  std::string error;
  ASSERT_TRUE(load_site(path, &plan, &error)) << error;
  ASSERT_EQ(plan.stores.size(), 2u);
  const site_store& influx = plan.stores[0];
  EXPECT_EQ(influx.name, "influx");
  EXPECT_EQ(influx.kind, store_kind::influx);
  EXPECT_EQ(influx.authorization, "Token t0ken");
  EXPECT_EQ(influx.ca_file, dir_ + "ca.pem");
  EXPECT_EQ(influx.timeout_seconds, 30);
  EXPECT_EQ(influx.window_seconds, 0);
  const site_store& prom = plan.stores[1];
  EXPECT_EQ(prom.kind, store_kind::remote_write);
  EXPECT_EQ(prom.authorization, "Basic bG9nZmV0Y2g6cGE1NQ==");  // logfetch:pa55
  EXPECT_EQ(prom.timeout_seconds, 5);
  EXPECT_EQ(prom.window_seconds, 30 * 86400);
  ASSERT_EQ(plan.boxes.size(), 2u);
  EXPECT_EQ(plan.boxes[0].stores, (std::vector<std::string>{"influx", "prom"}));
  EXPECT_EQ(plan.boxes[1].stores, (std::vector<std::string>{"prom"}));

  write("open.token", "t0ken\n", 0644);
  const std::string rw = "[[store]]\nkind = \"remote_write\"\nurl = \"http://127.0.0.1:9/w\"\n";
  const struct {
    std::string text;
    std::string expected;  // after "PATH:"
  } cases[] = {
      {"[[store]]\nurl = \"http://127.0.0.1:9/w\"\n", "1: 'kind' is missing in [[store]]"},
      {"[[store]]\nkind = \"graphite\"\nurl = \"http://127.0.0.1:9/w\"\n",
       "2: 'kind' in [[store]] must be \"influx\" or \"remote_write\", not 'graphite'"},
      {rw + "speed = 1\n", "4: unknown key 'speed' in [[store]]"},
      {"[[store]]\nkind = \"influx\"\n", "1: 'url' is missing in [[store]]"},
      {"[[store]]\nkind = \"influx\"\nurl = \"ftp://h/w\"\n",
       "3: 'url' in [[store]] cannot be used: only http:// and https:// URLs can be used"},
      {"[[store]]\nkind = \"influx\"\nurl = \"http://me:t0ken@h/w\"\n",
       "3: 'url' in [[store]] cannot be used: a URL may not hold a user name or password"},
      {"[[store]]\nkind = \"influx\"\nurl = \"http://h/write?db=a&u=me&p=t0ken\"\n",
       "3: 'url' in [[store]] holds credentials (u=, p=)"},
      {"[[store]]\nkind = \"influx\"\nurl = \"http://h/write?db=a&precision=h\"\n",
       "3: 'url' in [[store]]: precision=h cannot be used"},
      {rw + "token_file = \"none.token\"\n", "4: Can't read " + dir_ + "none.token !"},
      {rw + "token_file = \"open.token\"\n", "4: " + dir_ + "open.token may be read by others"},
      {rw + "ca_file = \"none.pem\"\n", "4: 'ca_file' in [[store]]: can't read " + dir_ + "none.pem"},
      {rw + "username = \"me\"\n", "1: 'username' and 'password_file' go together in [[store]]"},
      {rw + "token_file = \"influx.token\"\nusername = \"me\"\npassword_file = \"rw.pw\"\n",
       "1: give 'token_file' or 'username' and 'password_file' in [[store]], not both"},
      {rw + "window = \"30 days\"\n", "4: 'window' in [[store]] is not a length of time: '30 days'"},
      {rw + "timeout = 0\n", "4: 'timeout' in [[store]] must be a whole number from 1 to 3600"},
      {"[[store]]\nkind = \"influx\"\nurl = \"http://h/w\"\nwindow = \"1d\"\n",
       "4: 'window' in [[store]] is for kind \"remote_write\""},
      {rw + "name = \"Prom\"\n", "4: 'name' in [[store]] must be a lowercase letter"},
      {rw + rw, "4: a second store named 'remote_write' in [[store]]"},
      {rw + "[[box]]\naddress = \"127.0.0.1\"\npassword = \"x\"\nstores = [\"influx\"]\n",
       "7: 'stores' in [[box]] names no [[store]]: 'influx'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const bool has_box = c.text.find("[[box]]") != std::string::npos;
    const std::string p = write("bad.toml", c.text + (has_box ? "" : boxes));
    EXPECT_FALSE(load_site(p, &plan, &error));
    EXPECT_EQ(error.rfind(p + ":" + c.expected, 0), 0u) << "got: " << error;
    EXPECT_EQ(error.find("t0ken"), std::string::npos);  // no secret in a message
    EXPECT_TRUE(plan.stores.empty());
  }
}

TEST(SiteWindow, Lengths) {
  const struct {
    const char* text;
    bool ok;
    int64_t seconds;
  } cases[] = {{"30d", true, 30 * 86400}, {"12h", true, 12 * 3600}, {"90m", true, 5400},
               {"3600s", true, 3600},     {"2w", true, 14 * 86400}, {"0d", false, 0},
               {"d", false, 0},           {"-1d", false, 0},        {"1y", false, 0},
               {"99999999d", false, 0}};
  for (const auto& c : cases) {
    int64_t got = 0;
    EXPECT_EQ(parse_window(c.text, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.seconds) << c.text;
    }
  }
}
