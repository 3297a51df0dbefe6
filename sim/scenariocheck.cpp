// vc620sim_check FILE: loads a scenario file with the simulator's own loader and says
// whether the driver would take it. The demo runs it first, so that a refused file
// stops the demo with the loader's message instead of starting a program whose
// simulator has no controllers.

#include "vc620world.h"

#include <QCoreApplication>
#include <QStringList>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 2) {
        std::fprintf(stderr, "usage: vc620sim_check SCENARIO.json\n");
        return 2;
    }
    vc620sim::World world;
    QString error;
    if (!world.loadScenarioFile(args.at(1), &error)) {
        std::fprintf(stderr, "vc620sim: scenario refused: %s\n", qUtf8Printable(error));
        return 1;
    }
    const QStringList serials = world.serials();
    std::printf("%s: %d controller(s) %s, %d cable(s)\n", qUtf8Printable(args.at(1)),
                int(serials.size()), qUtf8Printable(serials.join(QStringLiteral(", "))),
                int(world.cables().size()));
    return 0;
}
