// vendor-comment-check as a page's maker runs it: against the reference server everything
// passes; against a page with one fault, that fault is reported on the row or entry that
// has it, and nothing else is; the JSON output holds the same findings as the text.

#include "../platform/LoopbackSockets.h"
#include "TestServer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct CheckRun {
    int exitCode = -1;
    std::string out, err;
};

CheckRun runCheck(const QStringList& arguments) {
    QProcess check;
    check.start(CHECK_BINARY, arguments);
    EXPECT_TRUE(check.waitForFinished(60000)) << arguments.join(' ').toStdString();
    return {check.exitCode(), check.readAllStandardOutput().toStdString(),
            check.readAllStandardError().toStdString()};
}

// The checker with its standard error on a terminal; what the terminal received.
std::string runOnTerminal(std::vector<std::string> arguments) {
    int terminal = -1, device = -1;
    if (openpty(&terminal, &device, nullptr, nullptr, nullptr) != 0)
        return "no pseudo-terminal";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, device, STDERR_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addclose(&actions, terminal);
    arguments.insert(arguments.begin(), CHECK_BINARY);
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, CHECK_BINARY, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(device);
    // Read until the child has closed its side (EIO on Linux), so it never blocks on a full
    // terminal buffer.
    std::string received;
    char buffer[4096];
    pollfd ready{terminal, POLLIN, 0};
    while (poll(&ready, 1, 60000) > 0) {
        const ssize_t n = read(terminal, buffer, sizeof buffer);
        if (n <= 0)
            break;
        received.append(buffer, std::size_t(n));
    }
    close(terminal);
    waitpid(pid, nullptr, 0);
    return received;
}

// The reference server program on a fresh database with the demo data.
class ReferenceServer {
public:
    ReferenceServer() {
        // Its request log goes unread: in a pipe it would fill and stall the server.
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(SERVER_BINARY, {"--db", dir_.filePath("comments.db"), "--listen",
                                       "127.0.0.1:0", "--seed-demo"});
        EXPECT_TRUE(process_.waitForReadyRead(10000));
        url_ = process_.readLine().trimmed().toStdString();
    }
    ~ReferenceServer() {
        process_.terminate();
        process_.waitForFinished(5000);
    }
    const std::string& url() const { return url_; }

private:
    QTemporaryDir dir_;
    QProcess process_;
    std::string url_;
};

struct Line {
    std::string level, subject, text;
    bool operator==(const Line&) const = default;
};

void PrintTo(const Line& line, std::ostream* out) {
    *out << line.level << " " << line.subject << " " << line.text;
}

// The findings of two runs, with the times they took left out.
std::vector<Line> untimed(std::vector<Line> lines) {
    static const std::regex time(R"( in [0-9.]+ m?s)");
    for (Line& line : lines)
        line.text = std::regex_replace(line.text, time, " in some time");
    return lines;
}

std::vector<Line> reportLines(const std::string& out) {
    static const std::regex line(R"((PASS|WARN|FAIL)  (.{9,}?) (.*))");
    std::vector<Line> lines;
    std::smatch match;
    std::size_t begin = 0;
    for (std::size_t end; (end = out.find('\n', begin)) != std::string::npos; begin = end + 1) {
        const std::string text = out.substr(begin, end - begin);
        if (std::regex_match(text, match, line)) {
            std::string subject = match[2];
            subject.erase(subject.find_last_not_of(' ') + 1);
            lines.push_back({match[1], subject, match[3]});
        }
    }
    return lines;
}

std::vector<Line> problems(const std::string& out) {
    std::vector<Line> found;
    for (Line& line : reportLines(out))
        if (line.level != "PASS")
            found.push_back(std::move(line));
    return found;
}

std::string printed(const std::vector<Line>& lines) {
    std::string text;
    for (const Line& line : lines)
        text += line.level + " " + line.subject + " " + line.text + "\n";
    return text;
}

std::vector<Line> jsonLines(const std::string& out) {
    QJsonParseError error;
    const QJsonDocument json = QJsonDocument::fromJson(QByteArray::fromStdString(out), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString();
    std::vector<Line> lines;
    for (const QJsonValue finding : json["findings"].toArray())
        lines.push_back({finding["level"].toString().toStdString(),
                         finding["subject"].toString().toStdString(),
                         finding["text"].toString().toStdString()});
    return lines;
}

// A load document: two locations, two types, and three rows of which the second is the
// one a fault goes into.
std::string grid(const std::string& sequence, const std::string& type, const std::string& location,
                 const std::string& effective, const std::string& expires,
                 const std::string& comment, const std::string& extra = "") {
    return "<GRID><VendorID>318</VendorID><CommentSequence>" + sequence +
           "</CommentSequence><Type>4</Type><TypeName>" + type +
           "</TypeName><Location>12</Location><LocationName>" + location +
           "</LocationName><Effective>" + effective + "</Effective><Expires>" + expires +
           "</Expires><Comment>" + comment + "</Comment>" + extra + "</GRID>\n";
}

std::string entry(const char* list, const std::string& code, const std::string& name) {
    return std::string("<") + list + "><Code>" + code + "</Code><Name>" + name + "</Name></" +
           list + ">\n";
}

const std::string kEntries = entry("LOC", "12", "Dock 1") + entry("LOC", "14", "Office") +
                             entry("TYP", "4", "General") + entry("TYP", "5", "Shipping");
const std::string kRow2 = grid("2", "Shipping", "Office", "3/1/2009", "12/31/2009", "Second");

std::string
document(const std::string& row2 = kRow2, const std::string& entries = kEntries,
         const std::string& declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>") {
    return declaration + "\n<VendorComments>\n" + entries +
           grid("1", "General", "Dock 1", "4/1/2009", "", "First") + row2 +
           grid("3", "Shipping", "Office", "", "", "Third") + "</VendorComments>\n";
}

// What the fault page serves in place of a sound page.
struct Serving {
    int status = 200;
    std::string contentType = "text/xml; charset=utf-8";
    std::string body = document();
    bool redirect = false;     // the load moves elsewhere, where the sound document is
    std::size_t announced = 0; // a body of this length, streamed
    std::optional<LoopbackSocket::Kind> socket; // no page at all, only a socket
    // The statements of --write: what every one is answered, or else passed on to a
    // reference server, the refusal answered blank when `blankRefusal`, and what the
    // scratch vendor's reloads have lost (a page that keeps fewer characters).
    std::optional<std::pair<int, std::string>> answer; // a 3xx status: a redirect
    bool blankRefusal = false;
    bool htmlRefusals = false; // the reference's refusals, as a whole HTML page
    std::string lost;
    std::size_t cut = 0;        // comments cut after this many characters
    std::size_t refuseOver = 0; // updates of longer comments refused
    bool rawLineEnds = false;   // a CR written as a raw byte, not as "&#13;"
    // The sequence the scratch reloads show for a stored one at a position (from 1), and the
    // stored sequences a delete of a shown one reaches.
    std::function<long(long stored, int position)> shownKey;
    std::function<std::vector<long>(long shown)> storedKeys;
};

struct Expected {
    std::string level, subject, fragment;
};

struct Fault {
    const char* name;
    std::function<void(Serving&)> serve;
    std::vector<Expected> expected; // every WARN and FAIL line, in order
    bool write = false;
    bool signedIn = false;         // the URL carries a password, which no output may show
    const char* passing = nullptr; // a PASS line that must be there
    const char* absent = nullptr;  // a text no line may hold
};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// The CommentSequence values of a document, as `shown` would number them.
std::string renumbered(const std::string& document, const std::function<long(long, int)>& shown) {
    const std::string open = "<CommentSequence>";
    std::string out;
    std::size_t from = 0;
    int position = 0;
    for (std::size_t at; (at = document.find(open, from)) != std::string::npos;) {
        const std::size_t value = at + open.size();
        const std::size_t end = document.find('<', value);
        out += document.substr(from, value - from) +
               std::to_string(shown(std::stol(document.substr(value, end - value)), ++position));
        from = end;
    }
    return out + document.substr(from);
}

// Each comment of a document cut after `characters` characters.
std::string cutComments(std::string document, std::size_t characters) {
    for (std::size_t at = 0; (at = document.find("<Comment>", at)) != std::string::npos;) {
        at += 9;
        const std::size_t end = document.find("</Comment>", at);
        std::size_t cut = at;
        for (std::size_t n = 0; cut < end && n < characters; ++n) {
            cut = document[cut] == '&' ? document.find(';', cut) + 1 : cut + 1;
            while (cut < end && (static_cast<unsigned char>(document[cut]) & 0xC0) == 0x80)
                ++cut;
        }
        document.erase(cut, end - cut);
    }
    return document;
}

std::string windows1252(std::string text) {
    for (std::size_t at; (at = text.find("\xC3\xA9")) != std::string::npos;)
        text.replace(at, 2, "\xE9");
    return text;
}

const Fault kFaults[] = {
    {"ShortRow",
     [](Serving& s) { s.body = document("<GRID><a/><b>2</b><c/><d/><e/><f/><g/><h/></GRID>"); },
     {{"FAIL", "row 2",
       "has 8 child nodes; the control needs nine: the control's load stops here: what comes after "
       "it (1 more element)"}}},
    {"LongRowIsFine",
     [](Serving& s) { s.body = document(grid("2", "Shipping", "Office", "", "", "x", "<More/>")); },
     {}},
    {"TypeInOtherCase",
     [](Serving& s) { s.body = document(grid("2", "general", "Office", "", "", "x")); },
     {{"WARN", "row 2",
       "type \"general\" matches no type entry exactly (nearly: \"General\" (letter case))"}}},
    {"LocationWithTrailingSpace",
     [](Serving& s) { s.body = document(grid("2", "General", "Office ", "", "", "x")); },
     {{"WARN", "row 2",
       "location \"Office \" matches no location entry exactly (nearly: \"Office\" (spaces around "
       "it))"}}},
    {"UnknownType",
     [](Serving& s) { s.body = document(grid("2", "Freight", "Office", "", "", "x")); },
     {{"WARN", "row 2",
       "type \"Freight\" matches no type entry exactly: selecting the row leaves"}}},
    {"UnreadableDate",
     [](Serving& s) { s.body = document(grid("2", "General", "Office", "31/31/2009", "", "x")); },
     {{"FAIL", "row 2",
       "effective date \"31/31/2009\" is not a date the picker reads: selecting the row stops"}}},
    {"DateBeforeThePickersRange",
     [](Serving& s) {
         s.body = document(grid("2", "General", "Office", "3/1/2009", "1/1/1700", "x"));
     },
     {{"FAIL", "row 2",
       "expires date \"1/1/1700\" is outside the picker's range 1/1/1753 to 12/31/9999"}}},
    {"ExpiresBeforeEffective",
     [](Serving& s) {
         s.body = document(grid("2", "General", "Office", "3/1/2009", "2/1/2009", "x"));
     },
     {{"WARN", "row 2", "expires 2/1/2009 before effective 3/1/2009"}}},
    {"NoSequence",
     [](Serving& s) { s.body = document(grid(" ", "General", "Office", "", "", "x")); },
     {{"WARN", "row 2", "no CommentSequence: Edit and Delete are disabled"}}},
    {"SequenceNotANumber",
     [](Serving& s) { s.body = document(grid("2a", "General", "Office", "", "", "x")); },
     {{"WARN", "row 2",
       "CommentSequence \"2a\" is not a whole number: Edit and Delete are disabled"}}},
    {"SequenceTwice",
     [](Serving& s) { s.body = document(grid("1", "General", "Office", "", "", "x")); },
     {{"WARN", "row 2", "CommentSequence 1 is also row 1's"}}},
    {"CommentBeyondTheCodePage",
     [](Serving& s) {
         s.body = document(grid("2", "General", "Office", "", "", "ok \xE2\x9C\x93 \xE2\x82\xAC"));
     },
     {{"WARN", "row 2",
       "characters Windows-1252 lacks (\xE2\x9C\x93): an edit saves each of them as \"?\""}}},
    {"LookupCodeRounded",
     [](Serving& s) {
         s.body =
             document(kRow2, entry("LOC", "12", "Dock 1") + entry("LOC", "14", "Office") +
                                 entry("TYP", "4", "General") + entry("TYP", "5.5", "Shipping"));
     },
     {{"WARN", "TYP 2", "code \"5.5\" is read as 6"}}},
    {"LookupCodeOutOfRange",
     [](Serving& s) {
         s.body = document(kRow2, entry("LOC", "12", "Dock 1") + entry("LOC", "14", "Office") +
                                      entry("TYP", "4", "General") +
                                      entry("TYP", "3000000000", "Shipping"));
     },
     {{"FAIL", "TYP 2",
       "code \"3000000000\" is beyond the 32-bit range: the entry \"Shipping\" shows with code "
       "0"}}},
    {"LookupWithOneChild",
     [](Serving& s) {
         s.body = document(kRow2, entry("LOC", "12", "Dock 1") + "<LOC><Code>14</Code></LOC>" +
                                      entry("LOC", "14", "Office") + entry("TYP", "4", "General") +
                                      entry("TYP", "5", "Shipping"));
     },
     {{"FAIL", "LOC 2", "has 1 child node; the control needs two"}}},
    {"LookupNamedTwice",
     [](Serving& s) { s.body = document(kRow2, kEntries + entry("TYP", "6", "General")); },
     {{"WARN", "TYP 3",
       "\"General\" is also TYP 1: a row naming it always selects the first, so an edit saves code "
       "4"}}},
    {"LookupWithoutName",
     [](Serving& s) { s.body = document(kRow2, kEntries + entry("LOC", "15", "")); },
     {{"WARN", "LOC 3", "no name"}}},
    {"ElementInOtherCase",
     [](Serving& s) { s.body = document(kRow2 + "<Grid/>"); },
     {{"WARN", "document", "an element <Grid> is passed over"}}},
    {"EveryElementInOtherCase",
     [](Serving& s) {
         s.body = replaced(replaced(replaced(document(), "LOC>", "Loc>"), "TYP>", "Typ>"), "GRID>",
                           "Grid>");
     },
     {{"FAIL", "document",
       "the control shows nothing of this document: it reads only LOC, TYP and GRID, letter case "
       "counting, and passes over <Loc> (2), <Typ> (2), <Grid> (3)"}}},
    {"RowOfAnotherVendor",
     [](Serving& s) { s.body = document(replaced(kRow2, "<VendorID>318<", "<VendorID>100<")); },
     {{"FAIL", "row 2",
       "VendorID \"100\" is not the vendor asked for, \"318\": the page passes "
       "over Vendor"}}},
    {"BlankLinesBeforeTheDeclaration",
     [](Serving& s) { s.body = "\r\n \r\n" + document(); },
     {{"FAIL", "document",
       "5 bytes before the XML declaration (\"\\r\\n \\r\\n\"): not well-formed"}}},
    {"NotWellFormed",
     [](Serving& s) { s.body = "<VendorComments><LOC></VendorComments>"; },
     {{"FAIL", "document", "not well-formed XML"}}},
    {"HtmlErrorPage",
     [](Serving& s) {
         s.status = 500;
         s.contentType = "text/html";
         s.body = "<!DOCTYPE html><html><head><title>Internal Server "
                  "Error</title></head><body><p>Oops<br></body></html>";
     },
     {{"FAIL", "load", "HTTP 500 in"}}},
    {"HtmlPageAsAnswer",
     [](Serving& s) {
         s.contentType = "text/html; charset=utf-8";
         s.body = "<html><head><title>Sign in</title></head><body>Sign in<br></body></html>";
     },
     {{"FAIL", "load", "an HTML page titled \"Sign in\", not a load document"}}},
    {"XmlServedAsTextHtmlIsFine", [](Serving& s) { s.contentType = "text/html"; }, {}},
    {"NotFound",
     [](Serving& s) {
         s.status = 404;
         s.contentType = "text/plain";
         s.body = "no such page";
     },
     {{"FAIL", "load", "HTTP 404 in"}}},
    {"Utf8DeclaredAsWindows1252",
     [](Serving& s) {
         s.body = document(grid("2", "General", "Office", "", "", "caf\xC3\xA9"), kEntries,
                           "<?xml version=\"1.0\" encoding=\"windows-1252\"?>");
     },
     {{"WARN", "encoding", "declared Windows-1252, but the bytes are UTF-8"}}},
    {"Utf8DeclaredAsLatin1",
     [](Serving& s) {
         s.body = document(grid("2", "General", "Office", "", "", "caf\xC3\xA9"), kEntries,
                           "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>");
     },
     {{"WARN", "encoding",
       "declared \"iso-8859-1\", but the bytes are UTF-8: the control reads them as declared, so "
       "\"\xC3\xA9\" shows as \"\xC3\x83\xC2\xA9\""}}},
    {"Windows1252DeclaredAsUtf8",
     [](Serving& s) {
         s.body = windows1252(document(grid("2", "General", "Office", "", "", "caf\xC3\xA9")));
     },
     {{"WARN", "encoding", "declared UTF-8, but the bytes are not UTF-8"}}},
    {"Redirect",
     [](Serving& s) { s.redirect = true; },
     {{"FAIL", "load", "the page redirects to http://clerk:***@127.0.0.1:"}},
     false,
     true},
    {"Document200MB",
     [](Serving& s) { s.announced = 200'000'000; },
     {{"FAIL", "load", "the document is larger than 128 MiB"}}},
    {"Unreachable",
     [](Serving& s) { s.socket = LoopbackSocket::Refusing; },
     {{"FAIL", "load", "no answer ("}}},
    {"NeverAnswers",
     [](Serving& s) { s.socket = LoopbackSocket::Silent; },
     {{"FAIL", "load", "no answer within 1.0 s"}}},
    {"AcceptsEverythingKeepsNothing",
     [](Serving& s) {
         s.answer = {200, ""};
     },
     {{"FAIL", "insert", "the reload shows 0 comments where one was written"},
      {"FAIL", "refusal", "a blank answer to a statement the control never sends"}},
     true},
    {"RefusesWithoutAText",
     [](Serving& s) {
         s.answer = {500, ""};
     },
     {{"FAIL", "insert", "a blank answer with an error status"},
      {"WARN", "refusal", "refused without a text"}},
     true},
    {"RunsAnyStatement",
     [](Serving& s) { s.blankRefusal = true; },
     {{"FAIL", "refusal", "the page runs any statement it is sent (a SELECT, a DROP TABLE)"}},
     true},
    {"RefusesWithAnHtmlPage",
     [](Serving& s) { s.htmlRefusals = true; },
     {{"FAIL", "refusal",
       "an HTML page titled \"Server Error\": the control shows its markup, \"<!DOCTYPE html>"}},
     true},
    {"RedirectsStatements",
     [](Serving& s) {
         s.answer = {302, ""};
     },
     {{"FAIL", "insert", "a redirect to http://127.0.0.1:"},
      {"FAIL", "refusal",
       "the statement never ran, but the control does not follow redirects "
       "when posting and takes the blank answer as accepted"}},
     true},
    {"PositionAsSequence",
     [](Serving& s) { s.shownKey = [](long, int position) { return long(position); }; },
     {{"FAIL", "delete",
       "the comment left shows sequence \"1\", where it showed 2 before the delete: the page "
       "writes the row's position"},
      {"FAIL", "cleanup", "still holds 1 comment the check wrote"}},
     true},
    {"CutsCommentsTo255",
     [](Serving& s) { s.cut = 255; },
     {{"FAIL", "long", "the reload shows the comment cut to 255 of its 32,000 characters"},
      {"FAIL", "long",
       "the page refuses comments over 255 characters (the control lets the clerk type "
       "32,000)"}},
     true},
    {"RefusesCommentsOver4000",
     [](Serving& s) { s.refuseOver = 4000; },
     {{"FAIL", "long", "refused: \"Statement refused: the comment is too long.\""},
      {"FAIL", "long",
       "the page refuses comments over 4,000 characters (the control lets the clerk type "
       "32,000)"}},
     true,
     false,
     "comments, each with a key of its own",
     "numeric scratch vendor"},
    // The hint about the unquoted vendor key goes only with an SQL failure that names it.
    {"RefusesTheUnquotedKey",
     [](Serving& s) {
         s.answer = {500, "ERROR:  column \"scratchrefusestheunquotedkey\" does not exist"};
     },
     {{"FAIL", "insert",
       "(the control shows it in an error box); the control writes the vendor key without "
       "quotes, so a page on SQL needs a numeric scratch vendor"}},
     true},
    {"RefusesNamingTheKey",
     [](Serving& s) {
         s.answer = {500, "Statement refused: comment 5 of vendor 'scratchRefusesNamingTheKey' no "
                          "longer exists"};
     },
     {{"FAIL", "insert", "refused: \"Statement refused: comment 5 of vendor"}},
     true,
     false,
     nullptr,
     "numeric scratch vendor"},
    {"RawLineEnds",
     [](Serving& s) { s.rawLineEnds = true; },
     {},
     true,
     false,
     "the comment's CR LF line breaks come back as LF alone"},
    {"RawLineEndsLosingCharacters",
     [](Serving& s) {
         s.rawLineEnds = true;
         s.lost = "~";
     },
     {{"FAIL", "long", "where 32,000 were written, differs from character 140 on: \"?"}},
     true},
    {"DuplicateKeysUnderLoad",
     // No transaction around MAX+1: concurrent inserts share keys (the first two are the
     // statements one at a time), and a delete reaches every comment of its key.
     [](Serving& s) {
         s.shownKey = [](long stored, int) { return stored <= 2 ? stored : 3 + (stored - 3) / 2; };
         s.storedKeys = [](long shown) {
             return shown <= 2 ? std::vector<long>{shown}
                               : std::vector<long>{2 * shown - 3, 2 * shown - 2};
         };
     },
     {{"FAIL", "parallel",
       "the reload's 80 comments hold only 41 distinct keys (sequence \"3\" is held by 2): the "
       "page takes MAX+1 outside a transaction"}},
     true},
    {"LosesTheEuroSign",
     [](Serving& s) { s.lost = "\xE2\x82\xAC"; },
     {{"FAIL", "insert",
       "the reload shows comment \"vendor-comment-check: don`t ship on Fridays; fee 5 ? + 10%"}},
     true},
};

// A page that serves one fault at a time; its statements and the scratch vendor's loads go
// to a reference server unless the fault says otherwise.
class FaultPage {
public:
    FaultPage(const Serving& serving, const std::string& reference)
        : serving_(serving), reference_(reference.substr(0, reference.size() - 1)) {
        if (serving.socket) {
            socket_ = std::make_unique<LoopbackSocket>(*serving.socket);
            return;
        }
        server_.http.Get(
            "/VendorCommentLOAD.asp", [this](const httplib::Request& req, httplib::Response& res) {
                if (req.get_param_value("Vendor").starts_with("scratch"))
                    return forward(req, res);
                if (serving_.redirect)
                    return res.set_redirect("/moved/VendorCommentLOAD.asp?" +
                                            req.target.substr(req.target.find('?') + 1));
                if (serving_.announced > 0)
                    return streamDocument(res);
                res.status = serving_.status;
                res.set_content(serving_.body, serving_.contentType.c_str());
            });
        server_.http.Get("/moved/VendorCommentLOAD.asp",
                         [](const httplib::Request&, httplib::Response& res) {
                             res.set_content(document(), "text/xml");
                         });
        // Read through a ContentReader: the longest comment's body is beyond the form limit.
        server_.http.Post("/VendorCommentLOAD.asp", [this](const httplib::Request& req,
                                                           httplib::Response& res,
                                                           const httplib::ContentReader& read) {
            std::string body;
            read([&](const char* data, std::size_t length) {
                body.append(data, length);
                return true;
            });
            if (serving_.answer && serving_.answer->first / 100 == 3)
                return res.set_redirect("/moved/VendorCommentLOAD.asp", serving_.answer->first);
            if (serving_.answer) {
                res.status = serving_.answer->first;
                return res.set_content(serving_.answer->second, "text/plain");
            }
            if (serving_.refuseOver && body.starts_with("SQL=UPDATE")) {
                // Windows-1252: a character a byte.
                const std::string sql = httplib::detail::decode_url(body.substr(4), true);
                const std::size_t from = sql.find("Comment= '") + 10;
                if (sql.rfind("', RecordLastUpdated") - from > serving_.refuseOver) {
                    res.status = 400;
                    return res.set_content("Statement refused: the comment is too long.",
                                           "text/plain");
                }
            }
            if (serving_.blankRefusal && body.starts_with("SQL=SELECT"))
                return res.set_content("", "text/plain");
            if (serving_.storedKeys && body.starts_with("SQL=DELETE")) {
                const std::size_t digits = body.find_last_not_of("0123456789") + 1;
                for (const long stored : serving_.storedKeys(std::stol(body.substr(digits))))
                    forward(req, res, body.substr(0, digits) + std::to_string(stored));
                return;
            }
            forward(req, res, body);
        });
        server_.start();
    }

    std::string url() const { return socket_ ? socket_->url() : server_.baseUrl(); }

private:
    void forward(const httplib::Request& req, httplib::Response& res,
                 const std::string& statement = {}) {
        httplib::Client client(reference_);
        const auto answer = req.method == "GET" ? client.Get(req.target)
                                                : client.Post(req.path, statement,
                                                              "application/x-www-form-urlencoded");
        if (!answer) {
            res.status = 502;
            return;
        }
        std::string body = answer->body;
        if (!serving_.lost.empty())
            body = replaced(body, serving_.lost, "?");
        if (req.method == "GET" && serving_.shownKey)
            body = renumbered(body, serving_.shownKey);
        if (req.method == "GET" && serving_.cut > 0)
            body = cutComments(body, serving_.cut);
        if (req.method == "GET" && serving_.rawLineEnds)
            body = replaced(body, "&#13;", "\r");
        res.status = answer->status;
        if (req.method == "POST" && serving_.htmlRefusals && !body.empty()) {
            res.status = 500;
            return res.set_content("<!DOCTYPE html><html><head><title>Server Error</title>"
                                   "</head><body><h1>Sorry</h1></body></html>",
                                   "text/html");
        }
        res.set_content(body, answer->get_header_value("Content-Type").c_str());
    }

    // A document of the announced length, written in pieces until the reader stops.
    void streamDocument(httplib::Response& res) {
        res.set_content_provider(
            serving_.announced, "text/xml",
            [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                static const std::string piece(64 * 1024, ' ');
                const std::string start = "<VendorComments>";
                if (offset == 0)
                    return sink.write(start.data(), start.size());
                return sink.write(piece.data(), std::min(length, piece.size()));
            });
    }

    Serving serving_;
    std::string reference_;
    TestServer server_;
    std::unique_ptr<LoopbackSocket> socket_;
};

class CheckTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { reference = new ReferenceServer; }
    static void TearDownTestSuite() {
        delete reference;
        reference = nullptr;
    }
    static ReferenceServer* reference;
};

ReferenceServer* CheckTest::reference = nullptr;

class FaultTest : public CheckTest, public ::testing::WithParamInterface<Fault> {};

} // namespace

TEST_F(CheckTest, ReferenceServerPassesReadOnlyAndWithStatements) {
    const QString url = QString::fromStdString(reference->url());
    for (const QStringList& arguments :
         {QStringList{url, "--vendor", "318", "--scrn", "7", "--podate", "03/23/2009"},
          QStringList{url, "--vendor", "V100", "--write", "--scratch-vendor", "9001"}}) {
        const CheckRun run = runCheck(arguments);
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_EQ(printed(problems(run.out)), "");
        EXPECT_NE(run.out.find("\nSUMMARY  "), std::string::npos);
        EXPECT_EQ(run.err, "") << "no progress off a terminal";
    }
    // The statements leave the scratch vendor as they found it.
    const CheckRun after = runCheck({url, "--vendor", "9001"});
    EXPECT_NE(after.out.find("PASS  lists     4 locations, 4 types, 0 comments"), std::string::npos)
        << after.out;

    const std::string terminal = runOnTerminal({reference->url(), "--vendor", "318"});
    EXPECT_NE(terminal.find("\rfetching the load document"), std::string::npos) << terminal;
    EXPECT_TRUE(terminal.ends_with("\r\x1b[K")) << "the progress line is cleared";
}

TEST_P(FaultTest, IsReportedWhereItIsAndNothingElseIs) {
    const Fault& fault = GetParam();
    Serving serving;
    fault.serve(serving);
    const FaultPage page(serving, reference->url());
    std::string url = page.url();
    if (fault.signedIn)
        url.insert(url.find("//") + 2, "clerk:s3cret@");
    // The statements get time for the connections of several clients at once.
    QStringList arguments{QString::fromStdString(url), "--vendor", "318", "--max-time",
                          fault.write ? "10" : "1"};
    if (fault.write)
        arguments << "--write"
                  << "--scratch-vendor" << QString("scratch") + fault.name;
    const CheckRun run = runCheck(arguments);
    if (fault.signedIn) {
        const CheckRun json = runCheck(arguments << "--json");
        for (const std::string& out : {run.out, json.out}) {
            EXPECT_EQ(out.find("s3cret"), std::string::npos) << out;
            EXPECT_NE(out.find("clerk:***@"), std::string::npos) << out;
        }
    }

    const std::vector<Line> found = problems(run.out);
    ASSERT_EQ(found.size(), fault.expected.size()) << run.out << run.err;
    bool failed = false;
    for (std::size_t i = 0; i < found.size(); ++i) {
        EXPECT_EQ(found[i].level, fault.expected[i].level) << run.out;
        EXPECT_EQ(found[i].subject, fault.expected[i].subject) << run.out;
        EXPECT_NE(found[i].text.find(fault.expected[i].fragment), std::string::npos)
            << found[i].text;
        failed = failed || found[i].level == "FAIL";
    }
    EXPECT_EQ(run.exitCode, failed ? 1 : 0);
    if (fault.absent) {
        EXPECT_EQ(run.out.find(fault.absent), std::string::npos) << run.out;
    }
    if (fault.passing) {
        const std::vector<Line> lines = reportLines(run.out);
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const Line& line) {
            return line.level == "PASS" && line.text.find(fault.passing) != std::string::npos;
        })) << run.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultTest, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CheckTest, JsonHoldsTheSameFindingsAsTheText) {
    Serving serving;
    serving.body = document(grid("2", "general", "Office", "31/31/2009", "", "x"));
    const FaultPage page(serving, reference->url());
    for (const std::string& url : {reference->url(), page.url()}) {
        QStringList arguments{QString::fromStdString(url), "--vendor", "318"};
        const CheckRun text = runCheck(arguments);
        const CheckRun json = runCheck(arguments << "--json");
        EXPECT_EQ(json.exitCode, text.exitCode);
        EXPECT_EQ(untimed(jsonLines(json.out)), untimed(reportLines(text.out)));
    }
}

TEST(CheckArguments, BadArgumentsExitWithTwo) {
    for (const QStringList& arguments :
         {QStringList{}, QStringList{"http://127.0.0.1:1/"},
          QStringList{"ftp://127.0.0.1/", "--vendor", "1"},
          QStringList{"http://127.0.0.1:1/VendorCommentLOAD.asp", "--vendor", "1"},
          QStringList{"http://127.0.0.1:1/", "--vendor", "1", "--write"},
          QStringList{"http://127.0.0.1:1/", "--vendor", "1", "--max-time", "soon"},
          QStringList{"http://127.0.0.1:1/", "--vendor", "1", "--colour"}}) {
        const CheckRun run = runCheck(arguments);
        EXPECT_EQ(run.exitCode, 2) << arguments.join(' ').toStdString();
        EXPECT_EQ(run.out, "");
        EXPECT_NE(run.err, "");
    }
}
