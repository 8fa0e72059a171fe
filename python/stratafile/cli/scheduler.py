"""`--scheduler`: the client of a Dask cluster a batch runs on. dask is
imported only when a cluster is asked for: the rest of the command works
without it."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

from .errors import UsageError

if TYPE_CHECKING:
    from distributed import Client

INSTALL_HINT = "pip install 'stratafile[dask]'"


def _distributed() -> Any:
    try:
        import distributed
    except ImportError:
        raise UsageError(f"--scheduler needs dask.distributed, which is not installed "
                         f"(install it with: {INSTALL_HINT})") from None
    return distributed


def connect(address: str) -> Client:
    """A client of the scheduler at `address`; a usage error when dask is not
    installed or the scheduler cannot be reached. dask's own configuration
    (connect timeout, TLS) applies."""
    distributed = _distributed()
    try:
        client: Client = distributed.Client(address, set_as_default=False)
    except (OSError, TimeoutError, ValueError, TypeError) as e:
        raise UsageError(f"cannot reach the scheduler at {address}: {e}") from None
    return client
