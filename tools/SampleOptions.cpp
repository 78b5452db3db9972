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

} // namespace

const Schema* schemaNamed(const std::string& name) {
    for (const Schema& s : kSchemas)
        if (name == s.name)
            return &s;
    return nullptr;
}

int parse(int argc, char** argv, Options& o) {
    QCommandLineParser parser;
    parser.setApplicationDescription(messages::sampleHelp());
    const auto valued = [](const char* name, const QString& help, const char* value) {
        return QCommandLineOption(QString::fromLatin1(name), help, QString::fromLatin1(value));
    };
    const QCommandLineOption cards = valued("cards", messages::kSampleCardsHelp, "N");
    const QCommandLineOption orphans = valued("orphans", messages::kSampleOrphansHelp, "N");
    const QCommandLineOption pictureBytes =
        valued("picture-bytes", messages::kSamplePictureBytesHelp, "N");
    const QCommandLineOption missingEvery =
        valued("missing-every", messages::kSampleMissingEveryHelp, "K");
    const QCommandLineOption seed = valued("seed", messages::kSampleSeedHelp, "S");
    const QCommandLineOption journal = valued("journal", messages::kSampleJournalHelp, "MODE");
    const QCommandLineOption schema = valued("schema", messages::kSampleSchemaHelp, "S");
    const QCommandLineOption order = valued("order", messages::kSampleOrderHelp, "ORDER");
    const QCommandLineOption clustered(QStringLiteral("clustered"), messages::kSampleClusteredHelp);
    const QCommandLineOption awkward(QStringLiteral("awkward"), messages::kSampleAwkwardHelp);
    parser.addOptions({cards, orphans, pictureBytes, missingEvery, seed, journal, schema, order,
                       clustered, awkward});
    parser.addPositionalArgument(QStringLiteral("FILE"), messages::kSampleFileHelp);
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
