#ifndef PELLUCAM_TEST_PROMTOOL_H
#define PELLUCAM_TEST_PROMTOOL_H

#include <QByteArray>
#include <QString>

// Prometheus's own check of a metrics text ("promtool check metrics"); false
// with what it said, or why it could not run. scripts/install-deps.sh
// fetches the tool.
bool promtool_accepts(const QByteArray &metrics, QString *said);

#endif
