#' Blood-brain barrier permeation of 208 compounds
#'
#' The logarithm of the ratio of a compound's concentration in the brain to
#' its concentration in the blood (logBBB), with 134 molecular descriptors per
#' compound, for 208 non-proprietary compounds from the literature. A
#' regression problem with many features for its size (n = 208, p = 134),
#' many descriptors strongly correlated and one pair of columns identical
#' (`hbdnr` and `ctdh`); used by the demonstration and the examples.
#'
#' @format A list with two elements:
#' \describe{
#'   \item{`x`}{a numeric 208 x 134 matrix of molecular descriptors (MOE 2D,
#'     rule-of-five and charged polar surface area descriptors), with the
#'     descriptor names as column names;}
#'   \item{`y`}{a numeric vector of length 208, the measured logBBB.}
#' }
#'
#' @source The `BloodBrain` data (`bbbDescr` and `logBBB`) of the R package
#'   \pkg{caret} version 6.0-93 (Kuhn et al.), distributed under the GNU
#'   General Public License version 2 or later, converted to a numeric
#'   matrix and a vector by `tools/make-data.R` in the package sources.
#'
#' @references Mente, S. R. and Lombardo, F. (2005). A recursive-partitioning
#'   model for blood-brain barrier permeation. *Journal of Computer-Aided
#'   Molecular Design*, 19, 465--481.
#'
#' @examples
#' dim(bloodbrain$x)
#' summary(bloodbrain$y)
"bloodbrain"
