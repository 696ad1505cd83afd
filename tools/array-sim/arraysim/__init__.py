"""Simulated storage array: scenario, command line, answers and the servers that expose them."""
