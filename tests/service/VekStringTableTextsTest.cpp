// The shipped English string table against the code: every text number that the program's
// sources pass to stringTableText has a text, and each text takes exactly the arguments that its
// callers pass. The sources are read as text: a call's number is a named constant, a literal, a
// choice between them, or a parameter that the function's callers give such numbers to; its
// arguments are those that follow the text in the call that formats it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "VekEnvironment.h"
#include "VekStringTable.h"

namespace Uvra {
namespace {

namespace fs = std::filesystem;

// Relative to VEK_SOURCE_DIR: loadShippedTable joins the two for the PATH it writes, and the
// failure messages print this part alone.
const std::string kTableFile = "service/strings.en.json";

// Text numbers that the code computes rather than names, by the function that computes them: the
// numbers the computation can give. A new computed number is listed here.
std::vector<uint32_t> numbersFrom(std::initializer_list<std::pair<uint32_t, uint32_t>> ranges, uint32_t step = 1) {
    std::vector<uint32_t> numbers;
    for (auto [first, last] : ranges)
        for (uint32_t n = first; n <= last; n += step) numbers.push_back(n);
    return numbers;
}

// Looked up by bare function name, without class or file, and only after resolveExact has failed
// to read the expression. Each number listed for the function is then recorded as used at that
// call, so a number listed here without a text in the table fails the test.
const std::map<std::string, std::vector<uint32_t>> kComputedTextNumbers = {
    // 100 + resource type: the type words.
    {"resourceTypeName", numbersFrom({{103, 107}})},
    // The message's own id, for the requests and setting commands sent on an inquiry.
    {"sendNextInquiryMessage",
     [] {
         // Step 2 keeps to the even ids: 3000, 3002 and so on to 3020. The four ids added below
         // lie outside these ranges, two of them odd, so they are named one by one.
         auto ids = numbersFrom({{3000, 3020}, {3300, 3316}, {5000, 5028}}, 2);
         for (uint32_t id : {3097u, 3098u, 5097u, 5098u}) ids.push_back(id);
         return ids;
     }()},
    // A printer's answer to a frame or file, its message id plus 10000 when it did not complete.
    {"onReceiveReply", numbersFrom({{3101, 3105}, {4001, 4017}, {13101, 13105}, {14001, 14017}}, 2)},
    // A printer's answer to a JSON setting, the same way.
    {"onReceiveJsonReply", numbersFrom({{3301, 3317}, {13301, 13317}}, 2)},
};

// How a text is used: as a printf-style log format, as a "%@" format, or as plain text.
enum class Use { LogFormat, DruFormat, PlainText };

// One use of one number. usesAt fills in everything but the number; scanFile then copies the
// record once for each number that the call can give.
struct TextUse {
    uint32_t number = 0;
    // How many arguments follow the text in the call that takes it; 0 for plain text.
    size_t arguments = 0;
    Use use = Use::PlainText;
    std::string where;  // file:line
};

// Binary mode keeps the bytes as they are, so offsets are those of the file. A file that cannot be
// opened reads as an empty string.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The cast matters: std::isalnum is undefined for a negative char, which a byte of a UTF-8
// character can be.
bool isIdentifierChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Blank text is handled first because substr would throw when given npos as its start.
std::string trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The source with comments and the contents of string and character literals blanked (newlines
// kept), so that what is left is code at the same offsets.
std::string blankCommentsAndLiterals(const std::string& s) {
    std::string out = s;
    size_t i = 0;
    // The bound on out.size() is needed because a literal cut off after a backslash can put the
    // end one past the text.
    auto blank = [&](size_t from, size_t to) {
        for (size_t k = from; k < to && k < out.size(); ++k)
            if (out[k] != '\n') out[k] = ' ';
    };
    while (i < s.size()) {
        if (s.compare(i, 2, "//") == 0) {
            // The blanking stops before the newline, which lineOf later counts.
            size_t end = s.find('\n', i);
            end = end == std::string::npos ? s.size() : end;
            blank(i, end);
            i = end;
        } else if (s.compare(i, 2, "/*") == 0) {
            size_t end = s.find("*/", i + 2);
            end = end == std::string::npos ? s.size() : end + 2;
            blank(i, end);
            i = end;
        } else if (s[i] == 'R' && i + 1 < s.size() && s[i + 1] == '"' && (i == 0 || !isIdentifierChar(s[i - 1]) ||
                                                                          s[i - 1] == 'u' || s[i - 1] == '8' ||
                                                                          s[i - 1] == 'U' || s[i - 1] == 'L')) {
            // Between the quote and the "(" stands the raw string's delimiter, and only ")" plus
            // that delimiter plus a quote ends the string. For R"x(a)b)x" the closing text is )x",
            // so the ")" after the a does not end it.
            size_t open = s.find('(', i + 2);
            if (open == std::string::npos) break;
            std::string close = ")" + s.substr(i + 2, open - i - 2) + "\"";
            size_t end = s.find(close, open);
            end = end == std::string::npos ? s.size() : end + close.size();
            // Starts after R and its quote and stops before the last quote, so the literal still
            // stands as an argument that is not empty.
            blank(i + 2, end - 1);
            i = end;
        } else if (s[i] == '"' || (s[i] == '\'' && !(i > 0 && std::isxdigit(static_cast<unsigned char>(s[i - 1])) &&
                                                    i + 1 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))))) {
            // A single quote between two hexadecimal digits does not come here: in 1'000 it
            // separates digits, and taking it for a character literal would blank the code after
            // it.
            char quote = s[i];
            size_t k = i + 1;
            while (k < s.size() && s[k] != quote && s[k] != '\n') k += s[k] == '\\' ? 2 : 1;
            // The loop above steps over a backslash together with the character after it, so \"
            // does not end the literal. It also stops at a newline, which limits an unclosed quote
            // to its own line.
            blank(i + 1, k);
            i = k + 1;
        } else {
            ++i;
        }
    }
    return out;
}

struct SourceFile {
    std::string path;  // relative to the source folder
    std::string code;  // blanked
    // The integer constants that this file itself defines. resolveExact looks here before the
    // constants of all files, so a name that has different values in different files still has one
    // meaning inside each.
    std::map<std::string, uint32_t> constants;

    // Lines count from 1. Counting in the blanked code gives the line of the real file because
    // blanking keeps newlines.
    size_t lineOf(size_t offset) const { return 1 + std::count(code.begin(), code.begin() + offset, '\n'); }
    std::string where(size_t offset) const { return path + ":" + std::to_string(lineOf(offset)); }
};

// The index of the bracket that closes the one at `open`, or npos.
size_t closingOf(const std::string& code, size_t open) {
    int depth = 0;
    for (size_t i = open; i < code.size(); ++i) {
        if (code[i] == '(' || code[i] == '[' || code[i] == '{') ++depth;
        if (code[i] == ')' || code[i] == ']' || code[i] == '}') {
            if (--depth == 0) return i;
        }
    }
    return std::string::npos;
}

// The index of the unclosed bracket of kind `open` that encloses `pos`, or npos.
size_t enclosingOpen(const std::string& code, size_t pos, char open) {
    int depth = 0;
    // The test comes before the decrement, so index 0 is still looked at and the unsigned index is
    // not used after it would wrap.
    for (size_t i = pos; i-- > 0;) {
        char c = code[i];
        if (c == ')' || c == ']' || c == '}') ++depth;
        if (c == '(' || c == '[' || c == '{') {
            if (depth == 0 && c == open) return i;
            if (depth > 0) --depth;
            else if (c != open) continue;  // an unclosed bracket of another kind
        }
    }
    return std::string::npos;
}

struct Span {
    size_t begin, end;  // [begin, end)
};

// The top-level arguments of the call whose "(" is at `open`.
std::vector<Span> argumentsOf(const std::string& code, size_t open) {
    std::vector<Span> spans;
    size_t close = closingOf(code, open);
    if (close == std::string::npos) return spans;
    int depth = 0;
    size_t start = open + 1;
    for (size_t i = open + 1; i < close; ++i) {
        char c = code[i];
        if (c == '(' || c == '[' || c == '{') ++depth;
        if (c == ')' || c == ']' || c == '}') --depth;
        if (c == ',' && depth == 0) {
            spans.push_back({start, i});
            start = i + 1;
        }
    }
    // Without this test f() would count as having one blank argument. After a comma the last part
    // is kept even when it is blank.
    if (!trim(code.substr(start, close - start)).empty() || !spans.empty()) spans.push_back({start, close});
    return spans;
}

// The identifier that ends just before `pos` (skipping blanks), and where it starts.
std::string identifierBefore(const std::string& code, size_t pos, size_t* start = nullptr) {
    size_t end = pos;
    while (end > 0 && std::isspace(static_cast<unsigned char>(code[end - 1]))) --end;
    size_t begin = end;
    while (begin > 0 && isIdentifierChar(code[begin - 1])) --begin;
    if (start) *start = begin;
    return code.substr(begin, end - begin);
}

// Gives '\0' when only blanks, or nothing, come before `pos`.
char previousCodeChar(const std::string& code, size_t pos) {
    while (pos > 0 && std::isspace(static_cast<unsigned char>(code[pos - 1]))) --pos;
    return pos > 0 ? code[pos - 1] : '\0';
}

// Does its work in the constructor and leaves two lists: the uses it could read and a message for
// each call it could not. The test turns the messages into failures, so a call that cannot be read
// is not passed over silently.
class SourceScan {
public:
    explicit SourceScan(const fs::path& root) {
        // Compared with folders directly under the root only; a folder of the same name further
        // down is still read. Files that lie in the root itself are not read.
        const std::set<std::string> skipped = {"tests", "bench", "fuzz", "build", "var", "scripts"};
        for (const auto& top : fs::directory_iterator(root)) {
            std::string name = top.path().filename().string();
            if (!top.is_directory() || skipped.count(name) || name[0] == '.') continue;
            for (const auto& entry : fs::recursive_directory_iterator(top.path())) {
                std::string ext = entry.path().extension().string();
                if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
                SourceFile file;
                file.path = fs::relative(entry.path(), root).string();
                file.code = blankCommentsAndLiterals(readFile(entry.path()));
                // Takes only a plain decimal value, with or without a u, that ends at the
                // semicolon. A constant given as a hexadecimal number or an expression is not
                // recorded, and a text number that names it is then treated as no constant.
                static const std::regex constant(
                    R"((?:static\s+)?constexpr\s+(?:const\s+)?[A-Za-z_][\w:]*\s+([A-Za-z_]\w*)\s*=\s*(\d+)[uU]?\s*;)");
                for (std::sregex_iterator m(file.code.begin(), file.code.end(), constant), end; m != end; ++m) {
                    file.constants[(*m)[1]] = static_cast<uint32_t>(std::stoul((*m)[2]));
                    // A set, so that the same value defined in several files still counts as one,
                    // while two different values remain visible to resolveExact.
                    _globalConstants[(*m)[1]].insert(static_cast<uint32_t>(std::stoul((*m)[2])));
                }
                _files.push_back(std::move(file));
            }
        }
        // A second pass, because a number may be a constant from a file read later, or a parameter
        // whose callers are in one. From here on _files must not change: the scan holds references
        // to its elements and compares their addresses.
        for (const SourceFile& file : _files) scanFile(file);
    }

    const std::vector<TextUse>& uses() const { return _uses; }
    const std::vector<std::string>& problems() const { return _problems; }

private:
    // Takes a call in two halves, the numbers it can give and the ways its text is used, and
    // records each number with each use. A choice of two texts kept in a variable that two calls
    // format gives four entries.
    void scanFile(const SourceFile& file) {
        static const std::regex call(R"(\bstringTableText\s*\()");
        const std::string& code = file.code;
        for (std::sregex_iterator m(code.begin(), code.end(), call), end; m != end; ++m) {
            size_t start = static_cast<size_t>(m->position());
            // The pattern ends with the "(", so the last matched character is the one that
            // argumentsOf and closingOf start from.
            size_t open = start + m->length() - 1;
            // The function's own declaration and definition.
            if (std::regex_search(code.substr(start > 40 ? start - 40 : 0, start > 40 ? 40 : start),
                                  std::regex(R"(DruString\s*&\s*$)")))
                continue;
            std::vector<Span> args = argumentsOf(code, open);
            size_t close = closingOf(code, open);
            if (args.size() != 1 || close == std::string::npos) {
                _problems.push_back(file.where(start) + ": a stringTableText call that this test cannot read");
                continue;
            }
            std::string error;
            std::vector<uint32_t> numbers = resolveNumber(file, code.substr(args[0].begin, args[0].end - args[0].begin),
                                                          start, error);
            if (numbers.empty()) {
                _problems.push_back(file.where(start) + ": cannot tell which text number stringTableText(" +
                                    trim(code.substr(args[0].begin, args[0].end - args[0].begin)) + ") uses (" +
                                    error + "); pass a named constant (constexpr uint32_t TEXT_... = N;) or a "
                                    "literal, or list computed numbers in kComputedTextNumbers of this test");
                continue;
            }
            std::vector<TextUse> found;
            // When usesAt returns false here it has already recorded the problem.
            if (!usesAt(file, start, close + 1, found, 0)) continue;
            for (TextUse use : found)
                for (uint32_t number : numbers) {
                    use.number = number;
                    _uses.push_back(use);
                }
        }
    }

    // The numbers the text-number expression at `at` gives; where it cannot be read, the numbers
    // that kComputedTextNumbers lists for the function it is in.
    std::vector<uint32_t> resolveNumber(const SourceFile& file, const std::string& expr, size_t at, std::string& error,
                                        int depth = 0) {
        std::vector<uint32_t> numbers = resolveExact(file, expr, at, error, depth);
        if (!numbers.empty()) return numbers;
        auto listed = kComputedTextNumbers.find(enclosingFunction(file, at).name);
        return listed != kComputedTextNumbers.end() ? listed->second : std::vector<uint32_t>();
    }

    // Constants, literals, sums and choices of them; a parameter whose callers
    // pass them.
    std::vector<uint32_t> resolveExact(const SourceFile& file, std::string expr, size_t at, std::string& error,
                                       int depth) {
        expr = trim(expr);
        // Parentheses come off only when the first one closes at the very end, so "(a) + (b)"
        // stays whole.
        while (expr.size() > 1 && expr.front() == '(' && closingOf(expr, 0) == expr.size() - 1)
            expr = trim(expr.substr(1, expr.size() - 2));
        if (expr.empty()) {
            error = "no argument";
            return {};
        }
        // cond ? a : b
        int nesting = 0;
        for (size_t i = 0; i < expr.size(); ++i) {
            char c = expr[i];
            if (c == '(' || c == '[') ++nesting;
            if (c == ')' || c == ']') --nesting;
            if (c == '?' && nesting == 0) {
                // The loop below steps over "::", so in ok ? Texts::A : B the colon found is the
                // one before B. A chain p ? A : q ? B : C is split after A, and the recursion
                // splits the rest. The condition itself is not read.
                size_t colon = expr.find(':', i);
                while (colon != std::string::npos && colon + 1 < expr.size() && expr[colon + 1] == ':')
                    colon = expr.find(':', colon + 2);
                if (colon == std::string::npos) break;
                auto a = resolveExact(file, expr.substr(i + 1, colon - i - 1), at, error, depth);
                auto b = resolveExact(file, expr.substr(colon + 1), at, error, depth);
                // One readable side is not enough: the other side's text would go unchecked
                // without a word.
                if (a.empty() || b.empty()) return {};
                a.insert(a.end(), b.begin(), b.end());
                return a;
            }
        }
        if (std::all_of(expr.begin(), expr.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)) || c == 'u' || c == 'U'; }))
            return {static_cast<uint32_t>(std::stoul(expr))};
        // Adds each number of the left side to each of the right: 100 + (x ? 1 : 2) gives 101 and
        // 102.
        if (size_t plus = expr.find('+'); plus != std::string::npos) {
            auto a = resolveExact(file, expr.substr(0, plus), at, error, depth);
            auto b = resolveExact(file, expr.substr(plus + 1), at, error, depth);
            if (a.empty() || b.empty()) return {};
            std::vector<uint32_t> sums;
            for (uint32_t x : a)
                for (uint32_t y : b) sums.push_back(x + y);
            return sums;
        }
        // Matches a name with any qualifiers before it, such as Texts::A or message.id, and
        // captures the last part, which alone is looked up. A function call does not match and is
        // reported as computed.
        static const std::regex name(R"((?:[A-Za-z_]\w*\s*(?:::|\.|->)\s*)*([A-Za-z_]\w*))");
        std::smatch m;
        if (!std::regex_match(expr, m, name)) {
            error = "\"" + expr + "\" is computed";
            return {};
        }
        std::string id = m[1];
        if (auto it = file.constants.find(id); it != file.constants.end()) return {it->second};
        if (auto it = _globalConstants.find(id); it != _globalConstants.end()) {
            // A name defined with different values elsewhere is refused, since the text does not
            // show which of them this file sees.
            if (it->second.size() == 1) return {*it->second.begin()};
            error = id + " has different values in different files";
            return {};
        }
        error = id + " is no constant";
        // The limit allows three levels of callers. It also ends the search when a function passes
        // its parameter on to itself.
        return depth < 3 ? resolveParameter(file, id, at, error, depth) : std::vector<uint32_t>();
    }

    // Offsets are into the code of the file that was searched. An empty name means that no
    // function was found.
    struct Function {
        std::string name;
        size_t parametersOpen = std::string::npos;
        size_t bodyOpen = std::string::npos;
        std::string className;  // of a member defined as Class::name, else empty
    };

    // The function whose body holds `pos`: the innermost block opened after "name(...)", leaving
    // out control statements and lambdas.
    static Function enclosingFunction(const SourceFile& file, size_t pos) {
        const std::string& code = file.code;
        static const std::set<std::string> keywords = {"if", "for", "while", "switch", "catch", "return", "sizeof"};
        for (size_t brace = enclosingOpen(code, pos, '{'); brace != std::string::npos;
             brace = enclosingOpen(code, brace, '{')) {
            size_t end = brace;
            // Skip qualifiers between ")" and "{", and a constructor's initializer list.
            for (;;) {
                // Takes one word per round from the right: for ") const override {" first
                // override, then const, until the ")" is next.
                size_t wordStart;
                std::string word = identifierBefore(code, end, &wordStart);
                if (word == "const" || word == "override" || word == "noexcept" || word == "final" || word == "mutable") {
                    end = wordStart;
                    continue;
                }
                break;
            }
            if (previousCodeChar(code, end) != ')') continue;
            // Ends up just past the ")", so that the search from closeParen - 1 leaves out the ")"
            // itself and finds its "(".
            size_t closeParen = end;
            while (closeParen > 0 && code[closeParen - 1] != ')') --closeParen;
            size_t open = enclosingOpen(code, closeParen - 1, '(');
            if (open == std::string::npos) continue;
            std::string name = identifierBefore(code, open);
            if (name.empty() || keywords.count(name) || previousCodeChar(code, open) == ']') continue;
            size_t nameStart;
            identifierBefore(code, open, &nameStart);
            std::string className;
            // Filled only for a definition written Class::name. A member defined inside its class
            // has an empty class name here, and callsMember then accepts a call from anywhere.
            if (nameStart >= 2 && code.compare(nameStart - 2, 2, "::") == 0) className = identifierBefore(code, nameStart - 2);
            return {name, open, brace, className};
        }
        return {};
    }

    // Finds the position of the parameter in its function, then gathers what the calls in all
    // files pass at that position. An unreadable argument at one of these calls makes the whole
    // result empty, because its text would otherwise escape the check.
    std::vector<uint32_t> resolveParameter(const SourceFile& file, const std::string& id, size_t at, std::string& error,
                                           int depth) {
        Function function = enclosingFunction(file, at);
        if (function.name.empty()) return {};
        std::vector<Span> parameters = argumentsOf(file.code, function.parametersOpen);
        // Stands for "not found" until a parameter of that name turns up.
        size_t index = parameters.size();
        for (size_t i = 0; i < parameters.size(); ++i) {
            std::string parameter = file.code.substr(parameters[i].begin, parameters[i].end - parameters[i].begin);
            // The default value is cut off so that the name comes last: "uint32_t text = 0"
            // becomes "uint32_t text", which ends in text.
            parameter = trim(parameter.substr(0, parameter.find('=')));
            if (identifierBefore(parameter, parameter.size()) == id) index = i;
        }
        if (index == parameters.size()) return {};
        std::vector<uint32_t> numbers;
        std::regex call("\\b" + function.name + "\\s*\\(");
        bool any = false;
        for (const SourceFile& caller : _files) {
            for (std::sregex_iterator m(caller.code.begin(), caller.code.end(), call), end; m != end; ++m) {
                size_t open = static_cast<size_t>(m->position() + m->length() - 1);
                // The pattern also matches the definition itself, which is no call.
                if (&caller == &file && open == function.parametersOpen) continue;
                if (!callsMember(caller, static_cast<size_t>(m->position()), function.className)) continue;
                std::vector<Span> args = argumentsOf(caller.code, open);
                // A call too short to reach the parameter, for instance of another overload, adds
                // no number.
                if (args.size() <= index) continue;
                // A declaration names a type before the parameter: "uint32_t text".
                std::string arg = trim(caller.code.substr(args[index].begin, args[index].end - args[index].begin));
                if (std::regex_search(arg, std::regex(R"(^[\w:<>]+\s+[A-Za-z_]\w*$)"))) continue;
                // Read in the caller's file and at the caller's position, so the caller's own
                // constants apply, a parameter it merely passes on is followed to its callers in
                // turn, and kComputedTextNumbers is consulted for the calling function.
                std::vector<uint32_t> given = resolveNumber(caller, arg, open, error, depth + 1);
                if (given.empty()) {
                    // Wraps the reason from the level below, so the message shows the chain of
                    // calls down to the argument that could not be read.
                    error = "the call at " + caller.where(open) + " passes " + arg + " as " + id + " (" + error + ")";
                    return {};
                }
                numbers.insert(numbers.end(), given.begin(), given.end());
                any = true;
            }
        }
        if (!any) error = id + " is a parameter of " + function.name + ", which nothing calls";
        return any ? numbers : std::vector<uint32_t>();
    }

    // The header beside a source file, or null.
    const SourceFile* headerOf(const SourceFile& file) const {
        std::string header = fs::path(file.path).replace_extension(".h").string();
        for (const SourceFile& other : _files)
            if (other.path == header) return &other;
        return nullptr;
    }

    // Whether the call whose name starts at `at` can be of a member of `className` (any call can
    // when the function is no member): an unqualified call from code of that class, a qualified
    // one naming it, or one on an object declared of that class (or declared nowhere in sight).
    bool callsMember(const SourceFile& caller, size_t at, const std::string& className) const {
        if (className.empty()) return true;
        const std::string& code = caller.code;
        size_t before = at;
        while (before > 0 && std::isspace(static_cast<unsigned char>(code[before - 1]))) --before;
        bool arrow = before >= 2 && code.compare(before - 2, 2, "->") == 0;
        if (before >= 2 && code.compare(before - 2, 2, "::") == 0) return identifierBefore(code, before - 2) == className;
        const SourceFile* header = headerOf(caller);
        if (!arrow && (before == 0 || code[before - 1] != '.')) {
            // Decided for the file as a whole: it must mention the class with "::" or be the
            // class's header.
            return code.find(className + "::") != std::string::npos || caller.path.ends_with(className + ".h");
        }
        std::string receiver = identifierBefore(code, before - (arrow ? 2 : 1));
        // The object is itself an expression, such as the result of a call or an indexed element,
        // so there is no name to look up.
        if (receiver.empty()) return true;
        // Captures the word before the object's name, past an optional ">" and any & or *: "Foo&
        // foo," and "std::unique_ptr<Foo> foo;" both give Foo.
        std::regex declared("\\b([A-Za-z_]\\w*)\\s*>?[\\s&*]+" + receiver + "\\s*[;,)=({]");
        bool anyDeclaration = false;
        // The header is searched too, because the members that a source file uses are declared
        // there.
        for (const SourceFile* in : {&caller, header}) {
            if (in == nullptr) continue;
            for (std::sregex_iterator m(in->code.begin(), in->code.end(), declared), end; m != end; ++m) {
                // Words that fit the pattern without naming a type, as in "return foo;" or "auto
                // foo =".
                static const std::set<std::string> notTypes = {"return", "const", "auto", "else", "case"};
                if (notTypes.count((*m)[1])) continue;
                if ((*m)[1] == className) return true;
                anyDeclaration = true;
            }
        }
        // Refused only if the object was seen declared and never with this class.
        return !anyDeclaration;
    }

    // How the text made at [begin, end) is used: as an argument of a call (its arguments follow
    // it), kept in a variable that is passed on, or returned as a value.
    bool usesAt(const SourceFile& file, size_t begin, size_t end, std::vector<TextUse>& uses, int depth) {
        const std::string& code = file.code;
        char previous = previousCodeChar(code, begin);
        if (previous == '(' || previous == ',') {
            size_t open = enclosingOpen(code, begin, '(');
            std::vector<Span> args = open == std::string::npos ? std::vector<Span>() : argumentsOf(code, open);
            for (size_t i = 0; i < args.size(); ++i) {
                if (begin < args[i].begin || begin >= args[i].end) continue;
                std::string callee = identifierBefore(code, open);
                TextUse use;
                // In log(level, text, x) the text is argument 1 of 3, so one argument follows it:
                // 3 - 1 - 1.
                use.arguments = args.size() - i - 1;
                // Decided by the name of the called function alone. A function that takes a "%@"
                // format under another name has to be added here, or its texts are read by the log
                // rules.
                use.use = (callee == "format" || callee == "appendFormat" || callee == "withFormat") ? Use::DruFormat
                                                                                                        : Use::LogFormat;
                use.where = file.where(begin);
                uses.push_back(use);
                return true;
            }
        }
        size_t wordStart;
        if (identifierBefore(code, begin, &wordStart) == "return") {
            // The number 0 is a placeholder that scanFile replaces.
            uses.push_back({0, 0, Use::PlainText, file.where(begin)});
            return true;
        }
        // Only the first variable is followed; a text copied from it into another one is not.
        if (previous == '=' && depth == 0) {
            size_t equals = begin;
            while (code[equals - 1] != '=') --equals;
            std::string variable = identifierBefore(code, equals - 1);
            // Mentions are looked for from the end of the call to the end of the block around it,
            // which is as far as a variable declared there can be seen.
            size_t block = enclosingOpen(code, begin, '{');
            size_t blockEnd = block == std::string::npos ? code.size() : closingOf(code, block);
            std::regex word("\\b" + variable + "\\b");
            bool passed = false;
            for (std::sregex_iterator m(code.begin() + static_cast<long>(end), code.begin() + static_cast<long>(blockEnd), word), e;
                 m != e; ++m) {
                // The match position counts from `end`, where the searched range begins, so `end`
                // is added to get an offset in the file.
                size_t at = end + static_cast<size_t>(m->position());
                // Goes on after the first use found, since a text passed to several calls must
                // suit each of them.
                if (usesAt(file, at, at + variable.size(), uses, depth + 1)) passed = true;
            }
            if (passed) return true;
            _problems.push_back(file.where(begin) + ": the text kept in " + variable + " is never passed to a call");
            return false;
        }
        if (depth > 0) return false;  // a use of the variable that is not an argument
        _problems.push_back(file.where(begin) + ": a stringTableText call whose use this test cannot read; pass "
                                                "the text straight to the call that formats it");
        return false;
    }

    std::vector<SourceFile> _files;
    // The distinct values that the scanned files give each constant name; more than one value
    // makes the name ambiguous outside the files that define it.
    std::map<std::string, std::set<uint32_t>> _globalConstants;
    std::vector<TextUse> _uses;
    std::vector<std::string> _problems;
};

// The arguments a text takes as the formatter of its use reads it, or an explanation of why it is
// not a text for that use.
bool conversionsOf(const std::u16string& text, Use use, size_t& count, std::string& why) {
    static const std::u16string logLetters = u"diuxXoSs@Cc";
    static const std::u16string druLetters = u"@diouxXeEfFgGaACcSsp";
    count = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != u'%') continue;
        // "%%" prints a percent sign and takes no argument; both characters are skipped so that
        // the second does not start a conversion.
        if (i + 1 < text.size() && text[i + 1] == u'%') {
            ++i;
            continue;
        }
        size_t k = i + 1;
        while (k < text.size() && std::u16string_view(u"-+ 0#").find(text[k]) != std::u16string_view::npos) ++k;
        while (k < text.size() && text[k] >= u'0' && text[k] <= u'9') ++k;
        if (k < text.size() && text[k] == u'.') {
            ++k;
            while (k < text.size() && text[k] >= u'0' && text[k] <= u'9') ++k;
        }
        // Longer lengths come before their own beginnings: with "l" first, "%lld" would leave an l
        // where the letter is expected and be rejected.
        for (const char16_t* size : {u"I64", u"I32", u"ll", u"hh", u"l", u"h", u"w"}) {
            if (text.compare(k, std::char_traits<char16_t>::length(size), size) == 0) {
                k += std::char_traits<char16_t>::length(size);
                break;
            }
        }
        const std::u16string& letters = use == Use::DruFormat ? druLetters : logLetters;
        // Also catches a "%" at the end of the text, as in "50%", where no letter is left to read.
        if (k >= text.size() || letters.find(text[k]) == std::u16string::npos) {
            why = "a \"%\" that starts no conversion (write a percent sign as %%)";
            return false;
        }
        ++count;
        // Leaves i on the conversion letter, and the loop's increment moves past it.
        i = k;
    }
    if (use == Use::PlainText && count > 0) {
        why = "it is used as plain text, so it must hold no conversion";
        return false;
    }
    return true;
}

// The wording for failure messages, which also tells what conversion to write.
std::string useName(Use use) {
    switch (use) {
    case Use::LogFormat: return "log text (%s for a text, %d for a number)";
    case Use::DruFormat: return "\"%@\" format (%@ for a text)";
    case Use::PlainText: return "plain text";
    }
    return std::string();
}

// stringTable is shared by the whole process, so it is emptied before and after each test;
// otherwise texts left by one test could satisfy another.
class VekStringTableTextsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An array and not a pointer to a literal, because mkdtemp writes the folder's real name
        // over the X characters.
        char pattern[] = "/tmp/vek-texts-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        _dir = pattern;
        stringTable.clear();
    }
    void TearDown() override {
        stringTable.clear();
        fs::remove_all(_dir);
    }

    // The shipped table, loaded as the service loads it.
    bool loadShippedTable() {
        // The stream is a temporary that closes at the end of this statement, so the file is
        // complete before it is loaded.
        std::ofstream(_dir / "ENV.INI") << "[STRING]\nPATH=" << VEK_SOURCE_DIR << "/" << kTableFile
                                        << "\nLANGUAGE=en\n";
        fs::permissions(_dir / "ENV.INI", fs::perms(0600));
        // The environment object goes away on return; the test reads the loaded texts from
        // stringTable.
        VekEnvironment environment(DruString((_dir / "ENV.INI").string()));
        return environment.load();
    }

    fs::path _dir;
};

// Checks in one direction: a number used in the code must have a fitting text, while a text that
// nothing uses is not reported. Apart from the table failing to load, failures do not stop the
// test, so one run lists them all.
TEST_F(VekStringTableTextsTest, EveryTextTheCodeWritesHasATextTakingItsArguments) {
    ASSERT_TRUE(loadShippedTable()) << kTableFile << " does not load as the service's string table";
    SourceScan scan(VEK_SOURCE_DIR);
    for (const std::string& problem : scan.problems()) ADD_FAILURE() << problem;

    // The scan itself must see the texts it is known to find.
    std::set<uint32_t> seen;
    for (const TextUse& use : scan.uses()) seen.insert(use.number);
    // Guards against a scan that finds nothing, which would leave the loop below with nothing to
    // check and let the test pass.
    for (uint32_t known : {112u, 602u}) EXPECT_TRUE(seen.count(known)) << "the scan missed text " << known;

    for (const TextUse& use : scan.uses()) {
        auto found = stringTable.find(use.number);
        if (found == stringTable.end()) {
            ADD_FAILURE() << "text " << use.number << " (" << use.where << ", " << use.arguments
                          << " argument(s), a " << useName(use.use) << ") has no text in " << kTableFile
                          << ": add the line \"" << use.number << "\": \"...\", with " << use.arguments
                          << " conversion(s)";
            continue;
        }
        size_t conversions = 0;
        std::string why;
        // For the messages only; the conversions are counted in the UTF-16 text.
        const std::string text = found->second.toUtf8();
        if (!conversionsOf(std::u16string(found->second.view()), use.use, conversions, why)) {
            ADD_FAILURE() << "text " << use.number << " \"" << text << "\" in " << kTableFile << " (used at "
                          << use.where << " as a " << useName(use.use) << "): " << why;
        } else if (conversions != use.arguments) {
            ADD_FAILURE() << "text " << use.number << " \"" << text << "\" in " << kTableFile << " has "
                          << conversions << " conversion(s), but " << use.where << " passes " << use.arguments
                          << " argument(s) to it (a " << useName(use.use) << ")";
        }
    }
}

TEST_F(VekStringTableTextsTest, TheConversionCheckReadsBothFormats) {
    struct Case {
        const char16_t* text;
        Use use;
        bool ok;
        // Compared only where ok is true; in the rejected cases the value has no effect.
        size_t count;
    } cases[] = {
        {u"Status %s, battery %d%%", Use::LogFormat, true, 2},
        {u"%-10.3s %I64u %lld %hx", Use::LogFormat, true, 4},
        {u"100% done", Use::LogFormat, true, 1},  // "% d" is a conversion
        {u"%@ at %@", Use::DruFormat, true, 2},
        {u"%@", Use::LogFormat, true, 1},  // the log formatter reads "%@" as a text too
        {u"%q", Use::LogFormat, false, 0},
        {u"firmware", Use::PlainText, true, 0},
        {u"%s", Use::PlainText, false, 0},
        {u"50%", Use::DruFormat, false, 0},
    };
    for (const Case& c : cases) {
        size_t count = 0;
        std::string why;
        EXPECT_EQ(conversionsOf(c.text, c.use, count, why), c.ok) << DruString(c.text).toUtf8();
        if (c.ok) {
            EXPECT_EQ(count, c.count) << DruString(c.text).toUtf8();
        }
    }
}

}  // namespace
}  // namespace Uvra
