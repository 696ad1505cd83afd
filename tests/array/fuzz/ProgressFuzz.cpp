// Bounded fuzz run of parseProgressXml: mutated progress documents must never crash the parse, move the
// last line backwards, end the code load without clearing keep-polling, or move without reporting data.
#include "array/getXML.h"
#include "framework/Logging.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

// Seed documents cover nested and self-closing RESPONSE elements, other controllers, return codes
// split across markup, huge or negative line numbers, entities, CDATA and comments.
const std::vector<std::string> seeds = {
    "<?xml version=\"1.0\"?><RESPONSE CONTROLLER=\"A\" ACTIVITY=\"codeload\"><OBJECT><PROPERTY "
    "name=\"line1\">Code load started</PROPERTY><PROPERTY "
    "name=\"line2\">Loading</PROPERTY></OBJECT></RESPONSE>",
    "<RESPONSE CONTROLLER=\"B\" ACTIVITY=\"codeload\"><PROPERTY name=\"LINE3\">RETURN_CODE: 8</PROPERTY>"
    "<PROPERTY name=\"lines\">RETURN_CODE: 9 RETURN_CODE: 11</PROPERTY></RESPONSE>",
    "<R><RESPONSE CONTROLLER=\"C\" ACTIVITY=\"codeload\"/><RESPONSE CONTROLLER=\"A\" ACTIVITY=\"codeload\">"
    "<PROPERTY name=\"line12\"><b>RETURN_</b>CODE: 10</PROPERTY></RESPONSE><PROPERTY "
    "name=\"line-4\">x</PROPERTY></R>",
    "<RESPONSE CONTROLLER=\"A\" ACTIVITY=\"codeload\"><PROPERTY name=\"line2147483648\">&amp;&lt;</PROPERTY>"
    "<![CDATA[<PROPERTY name=\"line9\">]]><!-- c --><PROPERTY name=\"line7\"/></RESPONSE>",
};

// Fragments spliced into documents: property markup, return-code tokens, a NUL character
// reference, raw non-ASCII bytes, a DOCTYPE declaring an entity, and its use.
const std::vector<std::string> pieces = { "<PROPERTY name=\"line", "\">", "</PROPERTY>", "RETURN_CODE: ", "8",
    "9", "10", "11", "<RESPONSE CONTROLLER=\"A\" ACTIVITY=\"codeload\">", "</RESPONSE>", "&#0;", "\xff\xfe",
    "<?xml", "]]>", "<!DOCTYPE a [<!ENTITY e \"x\">]>", "&e;" };

std::string mutate(std::string text, std::mt19937& random)
{
    // Each document gets 1 to 6 edits: overwrite a byte, insert a piece, erase up to 15
    // characters, copy up to 39 of its own characters, or truncate.
    const int steps = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < steps; ++i) {
        // at may equal the size, so inserts can append. erase and substr clamp their counts, so no
        // edit goes out of range.
        const size_t at = text.empty() ? 0 : random() % (text.size() + 1);
        switch (random() % 5) {
        case 0:
            if (at < text.size())
                text[at] = static_cast<char>(random());
            break;
        case 1:
            text.insert(at, pieces[random() % pieces.size()]);
            break;
        case 2:
            text.erase(at, random() % 16);
            break;
        case 3: {
            const size_t from = text.empty() ? 0 : random() % text.size();
            text.insert(at, text.substr(from, random() % 40));
            break;
        }
        default:
            text.resize(at);
            break;
        }
    }
    return text;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 3;
    unsigned seed = 1;
    // Options come in pairs. A trailing unpaired argument or an unknown flag is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::string(argv[i]) == "--seconds")
            seconds = std::atof(argv[i + 1]);
        else if (std::string(argv[i]) == "--seed")
            seed = static_cast<unsigned>(std::atoi(argv[i + 1]));
    }
    // mkdtemp rewrites the Xs in place, so the template must be a writable array.
    char folder[] = "/tmp/progress-fuzz-XXXXXX";
    if (mkdtemp(folder) == nullptr)
        return 2;
    const std::string path = std::string(folder) + "/progress.xml";
    // The parse logs every line it reports; the run keeps only the checks' output.
    const int devnull = ::open("/dev/null", O_WRONLY);
    util::Logging::instance()->setFd(devnull);

    std::mt19937 random(seed);
    // One worker is reused for every document, so its done and returnCode9Seen flags are reset
    // before each parse.
    getXML worker("u", "p", "progress.xml", "progress:xml", "ftp", "127.0.30.1", 21);
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    long runs = 0;
    int failures = 0;
    // The cap of 10 failures bounds the printed output on a bad build.
    while (std::chrono::steady_clock::now() < end && failures < 10) {
        std::string text = mutate(seeds[random() % seeds.size()], random);
        // A quarter of the documents get a second round of mutation.
        if (random() % 4 == 0)
            text = mutate(text, random);
        {
            // The inner scope closes the stream, so the file is complete before it is parsed.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << text;
        }
        worker.done = false;
        worker.returnCode9Seen = false;
        // Starting lines from -2 to 17 place the previous position both below and above the lines
        // a document carries.
        const int before = static_cast<int>(random() % 20) - 2;
        int lastLine = before;
        bool keepPolling = true;
        const bool data = worker.parseProgressXml(path, lastLine, keepPolling);
        // An end code may be spread over child elements, entities or CDATA: "done" is checked against
        // keep-polling rather than the raw text.
        const bool bad = lastLine < before || keepPolling == worker.done.load()
            || (lastLine != before && !data) || (worker.returnCode9Seen && !worker.done);
        if (bad) {
            ++failures;
            std::fprintf(stderr, "run %ld: last line %d -> %d, done %d, data %d for:\n%s\n", runs, before,
                lastLine, worker.done.load() ? 1 : 0, data ? 1 : 0, text.c_str());
        }
        ++runs;
    }
    ::unlink(path.c_str());
    ::rmdir(folder);
    // Logging goes back to stderr before the summary is printed.
    util::Logging::instance()->setFd(2);
    std::printf("%ld documents, %d failures\n", runs, failures);
    // A zero-second run parses nothing and also exits 1.
    return failures == 0 && runs > 0 ? 0 : 1;
}
