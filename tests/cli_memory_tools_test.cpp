// `sorvel memory`, `generate`, `audit` and `ssh list` as a user runs them. Their routes belong to
// other parts of the program; a scripted local API shows what the commands send and print.
#include <gtest/gtest.h>

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <regex>

#include "app/net/test_http_server.h"
#include "tests/api_harness.h"
#include "tests/cli_process.h"
#include "tests/peer_util.h"

#include <nlohmann/json.hpp>

namespace sorvel::testing {
namespace {
namespace fs = std::filesystem;

// One table-driven runner serves the memory, generate, audit and ssh list commands: each row gives
// arguments, standard input, the one request expected and the scripted reply, then the output that
// reply must produce. The runner starts the CLI through a shell inside a folder with a known name,
// so that the default namespace is predictable. Generator defaults and limits are checked against
// the real local API instead, since a scripted reply could not show what is really generated. The
// ssh add test works on key files freshly made by ssh-keygen and inspects the stored request body.
struct Case {
  std::vector<std::string> args;
  std::string input;
  std::string method, target, body, if_match;
  // The defaults from here on describe a plain success, so a row can stop after its request body.
  // Rows are filled by position, which makes the order of the fields part of every table below.
  int reply_status = 200;
  std::string reply = R"({"ok":true})";
  // The default reply as the CLI prints it: the same JSON, indented by two spaces.
  std::string out = "{\n  \"ok\": true\n}\n";
  std::string err;
};

// Runs the rows in order against one server. Every row must exit with 0 and cause exactly one
// request, so failing commands and commands that send nothing need their own tests.
void run_cases(const std::vector<Case>& cases) {
  // mkdtemp overwrites the X characters in place, so it needs a writable string that outlives the
  // call.
  std::string tmpl = (fs::temp_directory_path() / "sorvel-mem-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  // The capital letters and the blank make the folder name differ from the namespace "my-app"
  // derived from it.
  fs::create_directories(dir / "My App");
  // The server's handler reads the current row through this pointer. It is null until the loop
  // sets it, so no request may arrive before the first row starts.
  const Case* current = nullptr;
  ScriptedHttpServer server([&](const ScriptedRequest&) {
    return ScriptedReply{.status = current->reply_status,
                         .reason = current->reply_status == 204 ? "No Content" : "OK",
                         .body = current->reply};
  });
  std::map<std::string, std::string> env{{"HOME", dir.string()},
                                         {"SORVEL_API_TOKEN", "tok"},
                                         {"SORVEL_API_PORT", std::to_string(server.port())}};
  std::size_t seen = 0;
  for (const auto& c : cases) {
    current = &c;
    // `--ns` absent: the namespace of the working folder, "my-app".
    std::vector<std::string> args{"sh", "-c", "cd \"$0/My App\" && exec \"$@\"", dir.string(), SORVEL_EXE};
    args.insert(args.end(), c.args.begin(), c.args.end());
    // The first element, "sh", is dropped because run_sorvel puts the executable in as argv[0]
    // itself. After the script, the shell sees the temporary folder as $0 and the CLI with its
    // arguments as "$@"; exec then makes the exit status the CLI's own.
    auto r = run_sorvel(std::vector<std::string>(args.begin() + 1, args.end()), env, c.input, "/bin/sh");
    std::string name = c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_EQ(r.out, c.out) << name;
    EXPECT_EQ(r.err, c.err) << name;
    auto reqs = server.requests();
    // The log grows over all rows, so the expected size is the previous one plus one. Stopping
    // here keeps the checks below from reading an earlier row's request as if it were this one's.
    ASSERT_EQ(reqs.size(), seen + 1) << name;
    seen = reqs.size();
    EXPECT_EQ(reqs.back().method, c.method) << name;
    EXPECT_EQ(reqs.back().target, c.target) << name;
    EXPECT_EQ(reqs.back().body, c.body) << name;
    // Rows that give no tag expect the header to read as empty.
    EXPECT_EQ(reqs.back().header("If-Match"), c.if_match) << name;
  }
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, so cleanup cannot fail the
  // test.
  fs::remove_all(dir, ec);
}

TEST(CliMemory, RequestsAndReplies) {
  // Tags are trimmed but an empty one between commas is kept: "a, b,,c" gives four. A ttl of 0 is
  // sent as 0, while a missing one is null. Without -c the content comes from standard input.
  // Names are escaped as single path segments, so the namespace ".." travels as %2E%2E. A 204 has
  // no body to print, and the CLI prints its own "deleted" object.
  run_cases({
      {{"memory", "upsert", "a/b", "--tags", "a, b,,c", "--ttl", "0", "--if-match", "e1"}, "body text", "PUT",
       "/api/memory/my-app",
       R"({"title":"a/b","content":"body text","tags":["a","b","","c"],"ttl_hours":0,"kind":null,"superseded_by":null})",
       "e1"},
      {{"memory", "upsert", "t", "--ns", "proj", "-c", "x", "--kind", "semantic"}, "", "PUT", "/api/memory/proj",
       R"({"title":"t","content":"x","tags":[],"ttl_hours":null,"kind":"semantic","superseded_by":null})"},
      {{"memory", "search", "a&b", "--namespaces", "x,y", "-l", "5"}, "", "GET",
       "/api/memory/search?q=a%26b&limit=5&namespaces=x%2Cy", ""},
      {{"memory", "search", "q"}, "", "GET", "/api/memory/search?q=q&limit=20", ""},
      {{"memory", "compact", "t", "--ns", "p"}, "", "POST", "/api/memory/p/t/compact", R"({"keep_sections":10})"},
      {{"memory", "verify", "My note", "--ns", "proj"}, "", "POST", "/api/memory/proj/My%20note/verify", "{}"},
      {{"memory", "append", "t", "--ns", "p"}, "more\n", "POST", "/api/memory/p/t/append", R"({"text":"more\n"})"},
      {{"memory", "list", "-t", "later"}, "", "GET", "/api/memory/my-app?tag=later", ""},
      {{"memory", "read", "My note", "--ns", "proj"}, "", "GET", "/api/memory/proj/My%20note", ""},
      {{"memory", "delete", "t", "--ns", ".."}, "", "DELETE", "/api/memory/%2E%2E/t", "", "", 204, "",
       "{\n  \"deleted\": true\n}\n"},
      {{"memory", "cleanup"}, "", "POST", "/api/memory/cleanup", "{}"},
  });
}

TEST(CliTools, GenerateAuditSshList) {
  // Without a length each type sends its own default, and the length goes out under a name that
  // depends on the type, such as syllable_count or word_count. A count of 0 still uses the
  // single-value route, whereas 3 goes to the bulk route. Values that are not strings print as
  // empty lines, and an ssh item that is not an object prints a row of blanks, so an odd reply
  // does not stop the listing.
  run_cases({
      {{"generate"}, "", "POST", "/api/generate/password",
       R"({"length":20,"uppercase":true,"lowercase":true,"numbers":true,"special":true})", "", 200,
       R"({"value":"pw","entropy_bits":1})", "pw\n"},
      {{"generate", "memorable", "-l", "5"}, "", "POST", "/api/generate/memorable",
       R"({"style":"pronounceable","syllable_count":5})", "", 200, R"({"value":7})", "\n"},
      {{"generate", "passphrase", "--json"}, "", "POST", "/api/generate/passphrase",
       R"({"word_count":12,"separator":"-","capitalize":true,"word_list":"eff"})", "", 200, R"({"value":"a-b"})",
       "{\n  \"value\": \"a-b\"\n}\n"},
      {{"generate", "pin", "--count", "0"}, "", "POST", "/api/generate/pin", R"({"length":12})", "", 200,
       R"({"value":"1234"})", "1234\n"},
      // Outside its range, what is sent is what the user is told.
      {{"generate", "pin", "-l", "0", "-c", "101"}, "", "POST", "/api/generate/bulk",
       R"({"type":"pin","options":{"length":4},"count":100})", "", 200, R"(["1234"])", "1234\n",
       "length 0 is below the smallest, 4: using 4\ncount 101 is above the largest, 100: using 100\n"},
      {{"generate", "uuid", "-l", "0"}, "", "GET", "/api/generate/uuid", "", "", 200, R"({"value":"u"})", "u\n"},
      {{"generate", "uuid"}, "", "GET", "/api/generate/uuid", "", "", 200, R"({"value":"u"})", "u\n"},
      {{"generate", "uuid", "--count", "3"}, "", "POST", "/api/generate/bulk",
       R"({"type":"uuid","options":{},"count":3})", "", 200, R"(["a",1,"c"])", "a\n\nc\n"},
      {{"audit", "--rotation"}, "", "GET", "/api/audit/rotation", ""},
      {{"ssh", "list"}, "", "GET", "/api/ssh/identities", "", "", 200,
       R"({"agent_running":"yes","items":[{"fingerprint":"SHA256:x","label":"k","page_title":"Keys"},3]})",
       "agent: stopped (?)\nSHA256:x  k  Keys []\n     []\n"},
  });
}

// The defaults the help names are what each type gives, and a length or count outside its
// range is named before the value is made, against the real local API.
TEST(CliTools, GeneratorDefaultsAndBoundsAsTheyComeOut) {
  ApiServer server;
  // The Notes scope is enough for the generator routes.
  const std::string token = server.add_client("gen", ClientScope::Notes);
  // The home folder does not exist, so the token and port must come from these variables.
  const std::map<std::string, std::string> env{
      {"HOME", "/nonexistent"}, {"SORVEL_API_TOKEN", token}, {"SORVEL_API_PORT", std::to_string(server.port())}};
  auto help = run_sorvel({"generate", "--help"}, env);
  ASSERT_EQ(help.status, 0);
  std::string one_line;  // the help's lines may wrap
  for (char c : help.out) {
    // The cast is needed because isspace is undefined for negative values, which plain char can
    // give for bytes outside ASCII.
    if (std::isspace(static_cast<unsigned char>(c))) {
      // A blank is added only after a non-blank, so a run of line break and indentation becomes
      // one space and the pattern below can match across wrapped lines.
      if (!one_line.empty() && one_line.back() != ' ') one_line.push_back(' ');
    } else {
      one_line.push_back(c);
    }
  }
  // The size of each type's value for a length, as the generators make them.
  // Words joined by "_", which no word of the lists holds.
  const auto words = [](const std::string& v) { return std::count(v.begin(), v.end(), '_') + 1; };
  // Sizes in characters. A memorable value has two per syllable plus a separator between groups: 8
  // syllables give 16 + 7 / 3 = 18. The length must be at least 1, because n - 1 is unsigned and
  // would wrap at 0. Passphrases are absent since their length counts words, and the loop handles
  // them before calling at().
  const std::map<std::string, std::function<std::size_t(std::size_t)>> size_for{
      {"password", [](std::size_t n) { return n; }},
      {"pin", [](std::size_t n) { return n; }},
      {"memorable", [](std::size_t n) { return 2 * n + (n - 1) / 3; }},  // syllables in groups of three
  };
  for (const std::string type : {"password", "pin", "passphrase", "memorable"}) {
    SCOPED_TRACE(type);
    std::smatch m;
    // The number is taken from the help text itself, so changing a default in the help or in the
    // generator alone makes this test fail. It must stop on no match, as the capture is used next.
    ASSERT_TRUE(std::regex_search(one_line, m, std::regex("\\(" + type + ", default ([0-9]+)\\)"))) << help.out;
    const std::size_t named = std::stoul(m[1]);
    // The separator matters for counting passphrase words; the sizes of the other types are
    // expected to hold with it as well.
    auto r = run_sorvel({"generate", type, "--separator", "_"}, env);
    ASSERT_EQ(r.status, 0) << r.err;
    // A default must lie within its own range, or a message about adjusting it would appear here.
    EXPECT_EQ(r.err, "");
    // Removes the newline printed after the value, which would otherwise count as one more
    // character.
    const std::string value = r.out.substr(0, r.out.size() - 1);
    if (type == "passphrase") {
      EXPECT_EQ(words(value), static_cast<long>(named)) << value;
    } else {
      EXPECT_EQ(value.size(), size_for.at(type)(named)) << value;
    }
  }

  struct Bounded {
    std::vector<std::string> args;
    std::string err;
    // The number of newlines printed, and the length of the first line without its newline.
    std::size_t lines, size;  // of standard output
  };
  // Rows sit on and just outside the limits: 4 to 128 for a password, 4 to 12 for a pin, 3 to 8
  // for memorable. An adjusted length shows in the size: 9 syllables become 8, hence 18
  // characters. A count of 0 gives one value without a message, and uuid ignores a length, so its
  // 0 is not reported.
  const Bounded cases[] = {
      {{"generate", "--length", "0"}, "length 0 is below the smallest, 4: using 4\n", 1, 4},
      {{"generate", "--length", "100000"}, "length 100000 is above the largest, 128: using 128\n", 1, 128},
      {{"generate", "--length", "4"}, "", 1, 4},
      {{"generate", "--length", "128"}, "", 1, 128},
      {{"generate", "pin", "-l", "13"}, "length 13 is above the largest, 12: using 12\n", 1, 12},
      {{"generate", "pin", "-l", "3"}, "length 3 is below the smallest, 4: using 4\n", 1, 4},
      {{"generate", "memorable", "-l", "9"}, "length 9 is above the largest, 8: using 8\n", 1, 18},
      {{"generate", "memorable", "-l", "2"}, "length 2 is below the smallest, 3: using 3\n", 1, 6},
      {{"generate", "--count", "100000"}, "count 100000 is above the largest, 100: using 100\n", 100, 20},
      {{"generate", "--count", "100"}, "", 100, 20},
      {{"generate", "--count", "0"}, "", 1, 20},
      {{"generate", "uuid", "-l", "0", "-c", "2"}, "", 2, 36},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const auto& a : c.args) name += a + " ";
    SCOPED_TRACE(name);
    auto r = run_sorvel(c.args, env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(static_cast<std::size_t>(std::count(r.out.begin(), r.out.end(), '\n')), c.lines);
    // The position of the first newline equals the length of the first value.
    EXPECT_EQ(r.out.find('\n'), c.size) << r.out;
  }
  // Passphrases are checked apart from the table because their length is a number of words, and
  // the words vary in size.
  auto words_of = run_sorvel({"generate", "passphrase", "-l", "13", "--separator", "_"}, env);
  EXPECT_EQ(words_of.err, "length 13 is above the largest, 12: using 12\n");
  EXPECT_EQ(words(words_of.out.substr(0, words_of.out.size() - 1)), 12);
  words_of = run_sorvel({"generate", "passphrase", "-l", "2", "--separator", "_"}, env);
  EXPECT_EQ(words_of.err, "length 2 is below the smallest, 3: using 3\n");
  EXPECT_EQ(words(words_of.out.substr(0, words_of.out.size() - 1)), 3);
}

TEST(CliTools, UnknownGeneratorTypeSendsNothing) {
  // Type names are case-sensitive, unlike the import sources. Port 1 is not served by this test,
  // so an attempt to connect would give some other error than the exact one expected.
  auto r = run_sorvel({"generate", "PIN"}, {{"HOME", "/nonexistent"}, {"SORVEL_API_TOKEN", "t"}, {"SORVEL_API_PORT", "1"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Error: Unknown type: PIN\n");
}

}  // namespace
}  // namespace sorvel::testing

namespace sorvel::testing {
namespace {

TEST(CliTools, SshAddStoresTheKeyFile) {
  std::string tmpl = (fs::temp_directory_path() / "sorvel-sshadd-XXXXXX").string();
  fs::path dir = ::mkdtemp(tmpl.data());
  // The test needs ssh-keygen on the PATH and stops here without it. The quotes around the path
  // let the temporary folder contain blanks.
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C plain -f '" + (dir / "id_plain").string() + "'").c_str()), 0);
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N 'right pw' -C sealed -f '" + (dir / "id_sealed").string() + "'").c_str()), 0);
  // Without the .pub file the CLI has to make the public line from the private key file.
  fs::remove(dir / "id_sealed.pub");
  ScriptedHttpServer server([](const ScriptedRequest&) { return ScriptedReply{.status = 200, .body = R"({"path":"ai/ssh-keys.md"})"}; });
  std::map<std::string, std::string> env{{"HOME", dir.string()}, {"SORVEL_API_TOKEN", "tok"},
                                         {"SORVEL_API_PORT", std::to_string(server.port())}};
  // Asking for a passphrase from standard input is accepted for a key that has none, even with
  // empty input; the request then carries no passphrase field.
  auto plain = run_sorvel({"ssh", "add", (dir / "id_plain").string(), "--passphrase-stdin"}, env);
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "Stored 'id_plain' on ai/ssh-keys.md (tagged ssh-key); the agent offers it now.\n");
  auto body = nlohmann::ordered_json::parse(server.requests().back().body);
  std::string pub = stdout_of("cat '" + (dir / "id_plain.pub").string() + "'");
  EXPECT_EQ(body["service"], "ssh-keys");
  // The .pub file ends in a newline, which the stored field must not have.
  EXPECT_EQ(body["fields"]["public_key"], pub.substr(0, pub.find_last_not_of("\n") + 1));
  EXPECT_FALSE(body["fields"].contains("passphrase"));
  EXPECT_EQ(body["tags"], nlohmann::ordered_json::array({"ssh-key"}));
  EXPECT_EQ(body["agent_ns"], "cli");
  // The key is sent as one unbroken run: the BEGIN and END lines would bring hyphens and blanks,
  // and the wrapped body would bring newlines.
  EXPECT_EQ(std::string(body["fields"]["private_key"]).find_first_of(" \n-"), std::string::npos);

  auto no_stdin = run_sorvel({"ssh", "add", (dir / "id_sealed").string()}, env);
  EXPECT_EQ(no_stdin.err, "Error: this key has a passphrase; rerun with --passphrase-stdin and pipe it in, or add a "
                          "'passphrase' field to the block in the app\n");
  // The baseline is taken just before the wrong passphrase, so the comparison covers that run
  // alone.
  std::size_t sent = server.requests().size();
  auto typo = run_sorvel({"ssh", "add", (dir / "id_sealed").string(), "--passphrase-stdin"}, env, "wrong pw\n");
  EXPECT_EQ(typo.status, 1);
  EXPECT_EQ(server.requests().size(), sent);  // nothing sent for a passphrase that does not open the key
  // The line end is cut off, including the carriage return, while the blank inside the passphrase
  // stays.
  auto sealed = run_sorvel({"ssh", "add", (dir / "id_sealed").string(), "--passphrase-stdin", "--label", "L"}, env,
                           "right pw\r\n");
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  auto sealed_body = nlohmann::ordered_json::parse(server.requests().back().body);
  EXPECT_EQ(sealed_body["label"], "L");
  EXPECT_EQ(sealed_body["fields"]["passphrase"], "right pw");
  EXPECT_TRUE(std::string(sealed_body["fields"]["public_key"]).starts_with("ssh-ed25519 "));
  // An empty first line gets its own message instead of being tried as a passphrase.
  EXPECT_EQ(run_sorvel({"ssh", "add", (dir / "id_sealed").string(), "--passphrase-stdin"}, env, "\n\n").err,
            "Error: empty passphrase\n");
  sent = server.requests().size();
  EXPECT_EQ(run_sorvel({"ssh", "add", (dir / "id_sealed").string(), "--passphrase-stdin"}, env, "caf\xe9\n").err,
            "Error: passphrase is not valid UTF-8\n");
  EXPECT_EQ(server.requests().size(), sent);
  // A key whose own comment is in another encoding, without its .pub: the public line made from
  // the key carries the comment, and the request is still written.
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -C \"$(printf 'caf\\351')\" -f '" +
                         (dir / "id_latin1").string() + "'").c_str()), 0);
  // With the .pub file in place, the public line could be read from it and the comment in the key
  // would not be exercised.
  fs::remove(dir / "id_latin1.pub");
  auto latin1 = run_sorvel({"ssh", "add", (dir / "id_latin1").string()}, env);
  EXPECT_EQ(latin1.status, 0) << latin1.err;
  auto latin1_body = nlohmann::ordered_json::parse(server.requests().back().body);
  // The byte written as octal 351 is 0xE9, invalid as UTF-8 at this point. It arrives as EF BF BD,
  // the replacement character U+FFFD, because JSON text must be valid Unicode.
  EXPECT_TRUE(std::string(latin1_body["fields"]["public_key"]).ends_with(" caf\xEF\xBF\xBD"))
      << latin1_body["fields"]["public_key"];
  std::error_code ec;
  fs::remove_all(dir, ec);
}

}  // namespace
}  // namespace sorvel::testing
