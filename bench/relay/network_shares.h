// The relay-wide cap's shares between one network's many pairs and other networks' pairs.
#pragma once

int MeasureNetworkShares(int port, int attackers, double seconds);
