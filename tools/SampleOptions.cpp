#include "tools/SampleOptions.h"

#include <QCommandLineParser>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "policy/CommandLine.h"
#include "policy/Messages.h"

namespace sample {

namespace {

constexpr Schema kSchemas[] = {{"reference", false, true, true},
                               {"nocase", true, true, true},
                               {"noindex", false, true, false},
                               {"nocase-noindex", true, false, false},
                               {"half-indexed", true, false, true}};

QString description() {
    return QStringLiteral(
        "Writes a new card database FILE, which must not exist: N cards named card0000000.. with "
        "one picture each, and orphan pictures interleaved among them in name order (or "
        "clustered together, --clustered).\n"
        "\n"
        "--schema: reference (Card_Info keyed on Card_Name, Card_Picture indexed on it); nocase "
        "(Card_Name is case-blind, COLLATE NOCASE, in both tables); noindex (no index on "
        "Card_Picture.Card_Name); nocase-noindex (case-blind, no key on Card_Info, no index on "
        "Card_Picture); half-indexed (case-blind, no key on Card_Info, Card_Picture indexed).\n"
        "--order: shuffled (pictures stored in no particular order) or name (rows stored in name "
        "order, the orphan pictures after the others).");
}

} // namespace

const Schema* schemaNamed(const std::string& name) {
    for (const Schema& s : kSchemas)
        if (name == s.name)
            return &s;
    return nullptr;
}

int parse(int argc, char** argv, Options& o) {
    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    const auto valued = [](const char* name, const char* help, const char* value) {
        return QCommandLineOption(QString::fromLatin1(name), QString::fromLatin1(help),
                                  QString::fromLatin1(value));
    };
    const QCommandLineOption cards = valued("cards", "The number of cards (20).", "N");
    const QCommandLineOption orphans = valued("orphans", "The number of orphan pictures (5).", "N");
    const QCommandLineOption pictureBytes =
        valued("picture-bytes", "The size of each picture in bytes (100).", "N");
    const QCommandLineOption missingEvery =
        valued("missing-every", "One card in K has no picture (0: every card has one).", "K");
    const QCommandLineOption seed =
        valued("seed", "The seed of the shuffle and the bytes (1).", "S");
    const QCommandLineOption journal = valued("journal", "wal (the default) or delete.", "MODE");
    const QCommandLineOption schema =
        valued("schema", "reference, nocase, noindex, nocase-noindex or half-indexed.", "S");
    const QCommandLineOption order = valued("order", "shuffled (the default) or name.", "ORDER");
    const QCommandLineOption clustered(
        QStringLiteral("clustered"),
        QStringLiteral("The orphan pictures sort together, after the card in the middle of the "
                       "name order, instead of spread through it."));
    const QCommandLineOption awkward(
        QStringLiteral("awkward"),
        QStringLiteral("Also the rows that test the sweep's edges: apostrophes, a NULL name, both "
                       "reserved names, a card without picture, duplicates, case variants."));
    parser.addOptions({cards, orphans, pictureBytes, missingEvery, seed, journal, schema, order,
                       clustered, awkward});
    parser.addPositionalArgument(QStringLiteral("FILE"),
                                 QStringLiteral("The card database to write."));
    if (const int status = commandline::parse(parser, commandline::arguments(argc, argv), 1);
        status >= 0)
        return status;
    o.path = commandline::bytes(parser.positionalArguments().constFirst());
    const auto number = [&](const QCommandLineOption& option, long& out) {
        if (!parser.isSet(option))
            return true;
        const std::string text = parser.value(option).toStdString();
        char* end = nullptr;
        errno = 0;
        out = std::strtol(text.c_str(), &end, 10);
        return !text.empty() && *end == '\0' && errno == 0 && out >= 0;
    };
    long seedValue = o.seed;
    for (const auto& [option, out] :
         {std::pair{&cards, &o.cards}, std::pair{&orphans, &o.orphans},
          std::pair{&pictureBytes, &o.pictureBytes}, std::pair{&missingEvery, &o.missingEvery},
          std::pair{&seed, &seedValue}})
        if (!number(*option, *out))
            return commandline::usageError(
                parser, messages::notACount(option->names().constFirst(), parser.value(*option)));
    o.seed = static_cast<unsigned>(seedValue);
    o.awkward = parser.isSet(awkward);
    o.clustered = parser.isSet(clustered);
    if (parser.isSet(journal))
        o.journal = parser.value(journal).toStdString();
    if (parser.isSet(schema))
        o.schema = parser.value(schema).toStdString();
    if (parser.isSet(order))
        o.order = parser.value(order).toStdString();
    if (o.journal != "wal" && o.journal != "delete")
        return commandline::usageError(parser, messages::kJournalModes);
    if (!schemaNamed(o.schema))
        return commandline::usageError(parser, messages::kNoSuchSchema);
    if (o.order != "shuffled" && o.order != "name")
        return commandline::usageError(parser, messages::kOrders);
    return -1;
}

} // namespace sample
