// The run driver: the phases of one experiment, in order.
#pragma once

// Runs one complete experiment in the working directory; returns the exit status.
int runExperiment();
