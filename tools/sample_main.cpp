// VAVEZuzOdudivu-sample FILE [options]: writes a sample card database for the demo, the tests
// and the benchmark. See tools/SampleOptions.cpp for the options.

#include <QCoreApplication>

#include "policy/About.h"
#include "policy/CommandLine.h"
#include "tools/SampleFile.h"
#include "tools/SampleOptions.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    about::nameApplication(QStringLiteral("VAVEZuzOdudivu-sample"));
    return commandline::guarded([&] {
        sample::Options options;
        const int status = sample::parse(argc, argv, options);
        return status >= 0 ? status : sample::make(options);
    });
}
