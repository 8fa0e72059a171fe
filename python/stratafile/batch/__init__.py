"""Running one job per input over a pool and reporting in input order:
`run_batch`, on threads of this process (`threads`), processes forked from
it (`forked`) or the workers of a Dask cluster (`cluster`, imported on its
own: it needs dask)."""
