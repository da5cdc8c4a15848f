#include "standin_portal.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

#include <cstdio>
#include <fstream>

namespace vozmo::bench {

std::unique_ptr<test::ChildProcess> startStandinPortal(const char* bench,
                                                       const std::filesystem::path& folder,
                                                       const std::string& config) {
    std::vector<std::string> argv{PORTAL_STANDIN, (folder / "portal.jsonl").string()};
    if (!config.empty()) {
        std::ofstream(folder / "portal.json") << config;
        argv.push_back((folder / "portal.json").string());
    }
    auto portal = std::make_unique<test::ChildProcess>(argv, std::map<std::string, std::string>{},
                                                       folder / "portal.out");
    auto bus = QDBusConnection::sessionBus();
    if (!QTest::qWaitFor(
            [&] {
                return bus.interface()->isServiceRegistered(
                    QStringLiteral("org.freedesktop.portal.Desktop"));
            },
            10000)) {
        std::fprintf(stderr, "%s: the stand-in portal did not start\n", bench);
        return nullptr;
    }
    return portal;
}

} // namespace vozmo::bench
