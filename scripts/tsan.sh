#!/usr/bin/env bash
# Builds the foundation tests with ThreadSanitizer in a build of their own and runs the
# threading tests (locks, conditions, threads, loopers, registry, notifications, work pool, RSA
# keys shared by threads) under it. The test that misuses a lock on purpose is left out: the
# sanitizer rightly reports that misuse.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEK_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target DruFoundation_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
build/tsan/tests/DruFoundation_tests \
  --gtest_filter='DruLockTest.*:DruConditionTest.*:DruThreadTest.*:DruLooperTest.*:DruThreadManagerTest.*:DruNotificationCenterTest.*:DruWorkPoolTest.*:DruRSAKeyManagerTest.SharedKeys*-DruLockTest.RelockingOnTheHoldingThreadIsReported'
# The completion port and the send queue are shared by I/O threads.
cmake --build build/tsan -j "$jobs" --target platform_tests Ulvar_tests
build/tsan/tests/platform_tests --gtest_filter='CompletionPortTest.*:ProfileFileTest.ConcurrentWritesLoseNoUpdate'
build/tsan/tests/Ulvar_tests --gtest_filter='SendQueueTest.*'
# Sessions, contexts, the dispatcher's threads and facades, end to end over loopback.
cmake --build build/tsan -j "$jobs" --target Trevik_tests
build/tsan/tests/Ulvar_tests --gtest_filter='IOCPDispatcherTest.*'
build/tsan/tests/Trevik_tests --gtest_filter='ServerFacadeTest.*'
# HTTPS facade end to end (I/O threads, the TLS thread and the handler).
cmake --build build/tsan -j "$jobs" --target http_tests
build/tsan/tests/http_tests --gtest_filter='DruHttpServerFacadeTest.*'
# The mail sender's thread against producers queueing and changing settings.
cmake --build build/tsan -j "$jobs" --target mail_tests
build/tsan/tests/mail_tests --gtest_filter='JodBackEndMailSenderTest.*'
# The printer handshake over loopback, the inquiry ring shared by many threads, and the local
# scanner's thread against the web console's calls over a loopback LAN; the scheduler's rounds
# against reloads.
cmake --build build/tsan -j "$jobs" --target device_tests
build/tsan/tests/device_tests --gtest_filter='VekBackEndServerSessionTest.*:VekInquiryQueueThreadsTest.*:VekLocalScannerTest.*:VekSchedulerStepTest.ARunnerThatThrows*:VekSchedulerDatabaseTest.RoundsCalling*'
# Printers' reports handled on the I/O threads against the printer list, the inquiry ring, the
# alive checker and the database (needs the test server). The mail tests are left out: their mail
# items and the mail sender read the local time (mktime) on two threads, which the C library
# serialises with a lock of its own that the sanitizer does not see.
build/tsan/tests/device_tests --gtest_filter='VekPrinterReportsTest.*-VekPrinterReportsTest.AStatusChange*:VekPrinterReportsTest.AStatusAfterAnOfflineMail*'
# The database manager's call lock: threads sharing the one connection (needs the test server).
cmake --build build/tsan -j "$jobs" --target store_tests
build/tsan/tests/store_tests --gtest_filter='VekBackEndDbManagerTest.TheCallLock*:VekBackEndDbManagerTest.Concurrent*'
# The console's printer commands, file pushes and schedules end to end: the front end's thread
# starting exchanges and raising transfer allowances, and the scheduler's rounds, while the device
# server's workers handle the printer's acknowledgements, reports and schedule messages (needs the
# test server).
cmake --build build/tsan -j "$jobs" --target web_tests
build/tsan/tests/web_tests --gtest_filter='PrinterCommandsTest.*:FilePushesTest.*:SchedulesTest.*'
# Password checks on the password workers while the front end's thread answers verified users.
build/tsan/tests/web_tests --gtest_filter='JodFrontEndServerTest.Guesses*:JodFrontEndServerTest.EveryCommandWord*'
# Deadlines, a full front end and the receive budget: the close thread closing and retrying
# receives, the accept thread giving places away.
build/tsan/tests/web_tests --gtest_filter='JodFrontEndAbuseTest.*'
# The group writer's thread against submitters and flushes, the device server's writes through
# it, and its send path used by many threads at once (needs the test server).
cmake --build build/tsan -j "$jobs" --target db_tests
build/tsan/tests/db_tests --gtest_filter='GroupWriterTest.UnitsCommitInOrder*:GroupWriterTest.WhatACompletionKeeps*'
build/tsan/tests/device_tests --gtest_filter='VekBackEndServerTest.GroupedWrites*:VekBackEndServerTest.SealedMessagesFromManyThreads*'
# Reports completed by the group writers' threads while the I/O workers, the key threads and the
# database thread serve other printers, with the database frozen (a private server of the test's).
build/tsan/tests/device_tests --gtest_filter='VekReportStepTest.AFrozen*:VekBackEndServerTest.ASessionCut*'
# A replaced printer session, handshake deadlines, a full device server (printers reconnecting
# at once included) and the receive budget.
build/tsan/tests/device_tests --gtest_filter='VekBackEndServerTest.ANewLogin*:VekBackEndServerTest.AHandshake*:VekBackEndServerTest.AFull*:VekBackEndServerTest.LargePackets*:VekBackEndServerFullHouseTest.*'
