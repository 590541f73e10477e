// The production build drives a real reader: no simulator control endpoint.
#include "simhook.h"

void startSimulatorControl(QObject* /*parent*/)
{
}
