"""The test sidecar's package: server, routes, state, modes and the sweep writer."""
