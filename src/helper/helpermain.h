#pragma once

#include "messageport.h"
#include "serverstatus.h"
#include "serverwatch.h"

// The main loop: a status pass, Interval seconds of serving requests, and a pause of one second,
// until QUITHELPER has been served or the port stops working. Requests are answered throughout,
// while the checks of a pass run and in the pause too, so that none waits for a check or outlasts
// the application's one-second wait. With an empty watch list it sleeps until a request comes.
void RunHelperLoop(THelperState& State, TLocalMessagePort& Port, double Interval,
                   const TServerChecks& Checks);

// The program body of the helper daemon; its result is the exit status.
int HelperMain();
