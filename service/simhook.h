// The one seam between the service's entry point and the development-only
// simulator control: signpadlib-sim links simcontrol.cpp, signpadlib links
// nosimcontrol.cpp, so the production binary has no control endpoint.
#pragma once

class QObject;

// Starts whatever the build has for driving the simulated reader by hand;
// nothing in the production build.
void startSimulatorControl(QObject* parent);
