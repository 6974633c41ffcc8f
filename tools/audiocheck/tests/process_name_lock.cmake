# Included by CTest after the discovered tests: the tests that start a process named
# "sonmerith", or need none to run, take turns. The process search sees the whole machine, and
# every test that starts the program holds the sidecar ports' lock.
set_tests_properties(
  AudiocheckEntry.TheStrandedOutputCheckNeverPrints
  AudiocheckEntry.WithoutADefaultOutputNothingIsStranded
  ProcessSearch.TheSystemSearchFindsAProcessNamedExactlySonmerith
  AudiocheckProgramIntegration.ADefaultOutputLeftOnTheVirtualDeviceByAKilledProgramIsStranded
  PROPERTIES RESOURCE_LOCK "sonmerith_process_name;loopback_sidecar_ports")
